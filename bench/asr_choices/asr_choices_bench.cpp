// What the speech recogniser's fixed choices cost: flash attention off, a fresh decoding
// state per call, and whisper.cpp's defaults for the rest (temperature fallback, the full
// 30 s encoder window, its thread count). Each is set against the same decode with that one
// choice changed, on the project's own engine build, the random base-size model and 5 s of
// audio, all sides interleaved round by round. The choices stay; this only reports.
//
// The state's cost is measured with the temperature fallback off on both sides: the random
// model falls back to sampling, whose random generator lives in the state, so a kept state
// would decode other tokens than a fresh one and the comparison would not be like for like.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "asr/engine_log.h"
#include "bench/support/rounds.h"
#include "tools/whisper_models/scripted_model.h"
#include "whisper.h"

namespace {

namespace fs = std::filesystem;
using tavlo::bench::Side;

const fs::path kModel = fs::path(TAVLO_BENCH_MODEL_DIR) / "base-random.bin";
constexpr int kRounds = 5;
constexpr int kSamples = 5 * 16000;

std::vector<float> five_seconds() {
  std::vector<float> s(kSamples);
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = 0.3f * float(std::sin(2.0 * M_PI * 220.0 * double(i) / 16000.0)) *
           float(0.5 + 0.5 * std::sin(double(i) / 4000.0));
  return s;
}

whisper_context* load(bool flash) {
  whisper_context_params cp = whisper_context_default_params();
  cp.use_gpu = true;
  cp.flash_attn = flash;
  cp.gpu_device = 0;
  cp.dtw_token_timestamps = false;
  return whisper_init_from_file_with_params(kModel.c_str(), cp);
}

// The parameters of our engine's final pass (no prompt).
whisper_full_params engine_params() {
  whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  p.greedy.best_of = 1;
  p.language = "en";
  p.translate = false;
  p.print_special = false;
  p.print_progress = false;
  p.print_realtime = false;
  p.print_timestamps = false;
  p.suppress_blank = true;
  return p;
}

struct Decoder {
  whisper_context* ctx;
  const std::vector<float>& audio;
  // One decode on a state made for it, as the engine decodes.
  std::optional<double> fresh(const whisper_full_params& p) const {
    return tavlo::bench::timed([&] {
      whisper_state* st = whisper_init_state(ctx);
      const bool ok = st && whisper_full_with_state(ctx, st, p, audio.data(), kSamples) == 0;
      if (st) (void)whisper_full_n_segments_from_state(st);
      whisper_free_state(st);
      return ok;
    });
  }
  // One decode on the context's long-lived state.
  std::optional<double> kept(const whisper_full_params& p) const {
    return tavlo::bench::timed([&] {
      const bool ok = whisper_full(ctx, p, audio.data(), kSamples) == 0;
      (void)whisper_full_n_segments(ctx);
      return ok;
    });
  }
};

void BM_FixedChoices(benchmark::State& state) {
  whisper_context* off = load(false);
  whisper_context* on = load(true);
  if (!off || !on) {
    state.SkipWithError("whisper could not load the model");
    if (off) whisper_free(off);
    if (on) whisper_free(on);
    return;
  }
  const std::vector<float> audio = five_seconds();
  const Decoder as_used{off, audio}, flash{on, audio};
  const whisper_full_params p = engine_params();
  whisper_full_params no_fallback = p;
  no_fallback.temperature_inc = 0.0f;
  whisper_full_params window = p;
  window.audio_ctx = kSamples / 320;  // encoder frames of 20 ms: 5 s instead of the full 30 s
  whisper_full_params all_threads = p;
  all_threads.n_threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

  std::vector<Side> sides = {
      {"as used", [&] { return as_used.fresh(p); }, {}},
      {"flash attention on", [&] { return flash.fresh(p); }, {}},
      {"no fallback, fresh state", [&] { return as_used.fresh(no_fallback); }, {}},
      {"no fallback, kept state", [&] { return as_used.kept(no_fallback); }, {}},
      {"5 s encoder window", [&] { return as_used.fresh(window); }, {}},
      {"all hardware threads", [&] { return as_used.fresh(all_threads); }, {}},
  };
  bool ok = true;
  for (auto _ : state) {
    (void)as_used.fresh(p);  // page the model in
    (void)flash.fresh(p);
    ok = tavlo::bench::interleave(sides, kRounds);
  }
  whisper_free(off);
  whisper_free(on);
  if (!ok) {
    state.SkipWithError("a decode failed");
    return;
  }
  std::vector<double> m;
  for (const auto& s : sides) {
    m.push_back(tavlo::bench::median(s.times));
    state.counters[s.name] = m.back();
  }
  std::printf("asr choices: median of %d interleaved rounds, 5 s audio, random base-size model, %d threads by default\n",
              kRounds, p.n_threads);
  std::printf("  as used (flash off, fresh state, defaults): %.0f ms\n", m[0]);
  std::printf("  flash attention off: %.0f ms against %.0f ms with it on (off costs x%.3f)\n", m[0], m[1], m[0] / m[1]);
  std::printf("  fresh state per call: %.0f ms against %.0f ms on a kept state, fallback off on both (x%.3f)\n",
              m[2], m[3], m[2] / m[3]);
  std::printf("  default temperature fallback: %.0f ms against %.0f ms without it (x%.3f)\n", m[0], m[2], m[0] / m[2]);
  std::printf("  default 30 s encoder window: %.0f ms against %.0f ms with a 5 s window (x%.3f)\n", m[0], m[4], m[0] / m[4]);
  std::printf("  default thread count (%d): %.0f ms against %.0f ms on %d threads (x%.3f)\n", p.n_threads, m[0], m[5],
              all_threads.n_threads, m[0] / m[5]);
}

BENCHMARK(BM_FixedChoices)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (auto done = tavlo::tools::ensure_base_random_model(kModel); !done) {
    std::fprintf(stderr, "cannot generate the benchmark model: %s\n", done.error().c_str());
    return 1;
  }
  tavlo::asr::install_engine_log();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
