// Our transcription against bare whisper.cpp: bench/upstream's bare_whisper, built from the
// same pinned sources in every way make bench builds it for this machine, decoding with the
// same parameters the same 5 s of audio on the same random model with the base model's
// dimensions (generated on first use into the build tree). The anchor is the fastest bare
// build. Targets: ours / fastest bare <= 1.05 on an idle machine; with every core busy, ours
// within 3 times its idle time and no slower than the fastest bare build under the same load.
//
// Both sides make a fresh decoding state per decode, as our engine always does (what that
// choice costs is bench_asr_choices' business): a random model falls back to sampling, and
// the sampler's random generator lives in the state, so only then do both decode the very
// same tokens.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "asr/engine_log.h"
#include "asr/whisper_engine.h"
#include "bench/support/anchors.h"
#include "bench/support/load.h"
#include "bench/support/rounds.h"
#include "tools/whisper_models/scripted_model.h"

namespace {

namespace fs = std::filesystem;
using tavlo::bench::Side;

const fs::path kModel = fs::path(TAVLO_BENCH_MODEL_DIR) / "base-random.bin";
// Idle, one round differs from the next by up to a tenth, as much as the tightest target
// allows; eleven rounds keep the medians of the five sides steadier than seven did.
constexpr int kRounds = 11;
// Under full load one round differs from the next by several times; more of them keep the
// median of each side steady enough to compare.
constexpr int kLoadedRounds = 11;

std::vector<float> five_seconds() {
  std::vector<float> s(5 * 16000);
  for (size_t i = 0; i < s.size(); ++i) {
    s[i] = 0.3f * float(std::sin(2.0 * M_PI * 220.0 * double(i) / 16000.0)) *
           float(0.5 + 0.5 * std::sin(double(i) / 4000.0));
  }
  return s;
}

void BM_DecodeAgainstBareWhisper(benchmark::State& state) {
  using tavlo::bench::median;
  auto engine = tavlo::asr::WhisperEngine::load(kModel);
  if (!engine) {
    state.SkipWithError(engine.error().c_str());
    return;
  }
  tavlo::bench::BarePrograms bare("bare_whisper", {kModel.string()});
  if (!bare.error.empty()) {
    state.SkipWithError(bare.error.c_str());
    return;
  }
  const std::vector<float> audio = five_seconds();
  const fs::path audio_file = fs::path(TAVLO_BENCH_MODEL_DIR) / "five-seconds.f32";
  if (!tavlo::bench::write_file(audio_file, audio.data(), audio.size() * sizeof(float))) {
    state.SkipWithError("cannot write the audio file");
    return;
  }
  const std::string request = audio_file.string() + "\t-\tfresh";

  // The same sides twice: on the idle machine, then with every core busy.
  auto make_sides = [&] {
    std::vector<Side> sides = {
        {"ours", [&] { return tavlo::bench::timed([&] { return bool((*engine)->transcribe(audio, false)); }); }, {}}};
    for (std::size_t i = 0; i < bare.programs.size(); ++i)
      sides.push_back({"bare " + bare.names[i], [&, i] { return bare.programs[i]->time_ms(request); }, {}});
    return sides;
  };
  std::vector<Side> idle = make_sides(), loaded = make_sides();
  auto bare_of = [](const std::vector<Side>& sides) {
    std::vector<const Side*> out;
    for (std::size_t i = 1; i < sides.size(); ++i) out.push_back(&sides[i]);
    return out;
  };
  std::vector<Side> selection = tavlo::bench::selection_sides(bare_of(loaded));
  for (auto _ : state) {
    // One unmeasured decode each: page the model in.
    (void)(*engine)->transcribe(audio, false);
    for (auto& p : bare.programs) (void)p->time_ms(request);
    bool ok = tavlo::bench::interleave(idle, kRounds);
    tavlo::bench::FullLoad load;
    ok = ok && load.start() && tavlo::bench::interleave(selection, tavlo::bench::kAnchorSelectionRounds) &&
         tavlo::bench::interleave(loaded, kLoadedRounds);
    load.stop();
    if (!ok) {
      state.SkipWithError("a decode failed");
      return;
    }
  }
  const Side& anchor = tavlo::bench::fastest(bare_of(idle));
  const Side& loaded_anchor = tavlo::bench::chosen_anchor(selection, bare_of(loaded));
  tavlo::bench::print_builds("asr: 5 s decode, idle", bare_of(idle));
  tavlo::bench::print_builds("asr: 5 s decode, every core busy", bare_of(loaded));
  tavlo::bench::report_ratio("asr decode / fastest bare", idle[0], anchor, 1.05, anchor.name);
  Side idle_ours = idle[0];
  idle_ours.name = "ours idle";
  Side loaded_ours = loaded[0];
  loaded_ours.name = "ours under load";
  tavlo::bench::report_ratio("asr decode under full load / idle", loaded_ours, idle_ours, 3.0, "ours idle");
  tavlo::bench::report_ratio("asr decode under full load / fastest bare under the same load", loaded_ours,
                             loaded_anchor, 1.0, loaded_anchor.name);
  const auto& same_idle =
      *std::find_if(idle.begin(), idle.end(), [&](const Side& s) { return s.name == loaded_anchor.name; });
  std::printf("asr: the fastest bare build under full load takes %.2f times its idle time\n",
              median(loaded_anchor.times) / median(same_idle.times));
  state.counters["ours_ms"] = median(idle[0].times);
  state.counters["bare_ms"] = median(anchor.times);
  state.counters["ratio"] = median(idle[0].times) / median(anchor.times);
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
