// Our transcription against whisper.cpp's own whisper_full called bare, on a random model
// with the base model's dimensions and 5 s of audio, 4 threads. The model is generated on
// first use into the build tree.
//
// Two baselines: whisper_full on the context's own long-lived state, and the same call on a
// fresh state per decode. A random model falls back to sampling, and the sampler's random
// generator lives in the state, so only the fresh-state baseline decodes exactly the tokens
// our engine decodes (it too makes a fresh state per call): that is the like-for-like ratio.
// The three run interleaved, round after round, and are compared by their medians, so that
// a change in machine load during the run hits all of them alike.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "asr/engine_log.h"
#include "asr/whisper_engine.h"
#include "tools/whisper_models/scripted_model.h"
#include "whisper.h"

namespace {

namespace fs = std::filesystem;

const fs::path kModel = fs::path(TAVLO_BENCH_MODEL_DIR) / "base-random.bin";
constexpr int kRounds = 5;

std::vector<float> five_seconds() {
  std::vector<float> s(5 * 16000);
  for (size_t i = 0; i < s.size(); ++i) {
    s[i] = 0.3f * float(std::sin(2.0 * M_PI * 220.0 * double(i) / 16000.0)) *
           float(0.5 + 0.5 * std::sin(double(i) / 4000.0));
  }
  return s;
}

// The parameters our engine uses, so every side does the same work.
whisper_full_params bare_params() {
  whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  p.greedy.best_of = 1;
  p.language = "en";
  p.translate = false;
  p.print_special = false;
  p.print_progress = false;
  p.print_realtime = false;
  p.print_timestamps = false;
  p.suppress_blank = true;
  p.n_threads = 4;
  return p;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double time_ms(const std::function<bool()>& run, bool& ok) {
  const auto t = std::chrono::steady_clock::now();
  ok = run() && ok;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

void BM_TranscribeAgainstBareWhisperFull(benchmark::State& state) {
  auto engine = tavlo::asr::WhisperEngine::load(kModel);
  whisper_context_params cp = whisper_context_default_params();
  cp.use_gpu = true;
  cp.flash_attn = false;
  whisper_context* ctx = whisper_init_from_file_with_params(kModel.c_str(), cp);
  if (!engine || !ctx) {
    state.SkipWithError(engine ? "whisper could not load the model" : engine.error().c_str());
    if (ctx) whisper_free(ctx);
    return;
  }
  const std::vector<float> audio = five_seconds();
  const whisper_full_params params = bare_params();
  const int n = int(audio.size());

  auto ours = [&] { return bool((*engine)->transcribe(audio, false)); };
  auto fresh = [&] {
    whisper_state* ws = whisper_init_state(ctx);
    const bool ok = ws && whisper_full_with_state(ctx, ws, params, audio.data(), n) == 0;
    whisper_free_state(ws);
    return ok;
  };
  auto bare = [&] { return whisper_full(ctx, params, audio.data(), n) == 0; };

  std::vector<double> t_ours, t_fresh, t_bare;
  bool ok = true;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      // Rotate the order so no side always runs right after the same neighbour.
      for (int k = 0; k < 3; ++k) {
        switch ((round + k) % 3) {
          case 0: t_ours.push_back(time_ms(ours, ok)); break;
          case 1: t_fresh.push_back(time_ms(fresh, ok)); break;
          default: t_bare.push_back(time_ms(bare, ok)); break;
        }
      }
    }
  }
  whisper_free(ctx);
  if (!ok) {
    state.SkipWithError("a decode failed");
    return;
  }
  const double m_ours = median(t_ours), m_fresh = median(t_fresh), m_bare = median(t_bare);
  state.counters["transcribe_ms"] = m_ours;
  state.counters["fresh_state_ms"] = m_fresh;
  state.counters["bare_ms"] = m_bare;
  state.counters["ratio"] = m_ours / m_fresh;
  std::printf(
      "asr: median of %d rounds, 5 s audio, 4 threads: transcribe %.0f ms; whisper_full on a "
      "fresh state %.0f ms (ratio %.3f, target <= 1.05); whisper_full on the context's state "
      "%.0f ms (ratio %.3f)\n",
      kRounds, m_ours, m_fresh, m_ours / m_fresh, m_bare, m_ours / m_bare);
}

BENCHMARK(BM_TranscribeAgainstBareWhisperFull)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (auto done = tavlo::tools::ensure_base_random_model(kModel); !done) {
    std::fprintf(stderr, "cannot generate the benchmark model: %s\n", done.error().c_str());
    return 1;
  }
  // Both sides log through the engine's callback, as in the application.
  tavlo::asr::install_engine_log();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
