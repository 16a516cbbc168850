// Our transcription against bare whisper.cpp: bench/upstream's bare_whisper, built from the
// same pinned sources the way upstream builds its release, decoding with the same parameters
// the same 5 s of audio on the same random model with the base model's dimensions (generated
// on first use into the build tree). Target: ours / bare <= 1.1.
//
// Both sides make a fresh decoding state per decode, as our engine always does (what that
// choice costs is bench_asr_choices' business): a random model falls back to sampling, and
// the sampler's random generator lives in the state, so only then do both decode the very
// same tokens.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "asr/engine_log.h"
#include "asr/whisper_engine.h"
#include "bench/support/bare_program.h"
#include "bench/support/rounds.h"
#include "tools/whisper_models/scripted_model.h"

namespace {

namespace fs = std::filesystem;
using tavlo::bench::Side;

const fs::path kModel = fs::path(TAVLO_BENCH_MODEL_DIR) / "base-random.bin";
constexpr int kRounds = 7;

std::vector<float> five_seconds() {
  std::vector<float> s(5 * 16000);
  for (size_t i = 0; i < s.size(); ++i) {
    s[i] = 0.3f * float(std::sin(2.0 * M_PI * 220.0 * double(i) / 16000.0)) *
           float(0.5 + 0.5 * std::sin(double(i) / 4000.0));
  }
  return s;
}

void BM_DecodeAgainstBareWhisper(benchmark::State& state) {
  auto engine = tavlo::asr::WhisperEngine::load(kModel);
  if (!engine) {
    state.SkipWithError(engine.error().c_str());
    return;
  }
  tavlo::bench::BareProgram bare({tavlo::bench::bare_program_path("bare_whisper").string(), kModel.string()});
  if (!bare.error().empty()) {
    state.SkipWithError(bare.error().c_str());
    return;
  }
  const std::vector<float> audio = five_seconds();
  const fs::path audio_file = fs::path(TAVLO_BENCH_MODEL_DIR) / "five-seconds.f32";
  if (!tavlo::bench::write_file(audio_file, audio.data(), audio.size() * sizeof(float))) {
    state.SkipWithError("cannot write the audio file");
    return;
  }
  const std::string request = audio_file.string() + "\t-\tfresh";

  std::vector<Side> sides = {
      {"ours", [&] { return tavlo::bench::timed([&] { return bool((*engine)->transcribe(audio, false)); }); }, {}},
      {"bare", [&] { return bare.time_ms(request); }, {}},
  };
  for (auto _ : state) {
    // One unmeasured decode each: page the model in.
    (void)(*engine)->transcribe(audio, false);
    (void)bare.time_ms(request);
    if (!tavlo::bench::interleave(sides, kRounds)) {
      state.SkipWithError(bare.error().empty() ? "a decode failed" : bare.error().c_str());
      return;
    }
  }
  const double ours = tavlo::bench::median(sides[0].times), plain = tavlo::bench::median(sides[1].times);
  state.counters["ours_ms"] = ours;
  state.counters["bare_ms"] = plain;
  state.counters["ratio"] = ours / plain;
  std::printf(
      "asr: median of %d interleaved rounds, 5 s audio, random base-size model: our decode %.0f ms; "
      "bare whisper.cpp (upstream release build, same parameters) %.0f ms; ratio %.3f (target <= 1.1)\n",
      kRounds, ours, plain, ours / plain);
}

BENCHMARK(BM_DecodeAgainstBareWhisper)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (auto done = tavlo::tools::ensure_base_random_model(kModel); !done) {
    std::fprintf(stderr, "cannot generate the benchmark model: %s\n", done.error().c_str());
    return 1;
  }
  // Our side logs through the engine's callback, as in the application.
  tavlo::asr::install_engine_log();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
