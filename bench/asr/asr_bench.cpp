// Our transcription against whisper.cpp's own whisper_full called bare, on a random model
// with the base model's dimensions and 5 s of audio, 4 threads. The model is generated on
// first use into the build tree. Prints the ratio of the two mean times at the end.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "asr/whisper_engine.h"
#include "tools/whisper_models/scripted_model.h"
#include "whisper.h"

namespace {

namespace fs = std::filesystem;

const fs::path kModel = fs::path(TAVLO_BENCH_MODEL_DIR) / "base-random.bin";
std::map<std::string, double> g_mean_ms;

std::vector<float> five_seconds() {
  std::vector<float> s(5 * 16000);
  for (size_t i = 0; i < s.size(); ++i) {
    s[i] = 0.3f * float(std::sin(2.0 * M_PI * 220.0 * double(i) / 16000.0)) *
           float(0.5 + 0.5 * std::sin(double(i) / 4000.0));
  }
  return s;
}

// The parameters our engine uses, so the two sides do the same work.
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

void record(benchmark::State& state, const std::string& name, double total_ms) {
  const double mean = total_ms / double(state.iterations());
  g_mean_ms[name] = mean;
  state.counters["mean_ms"] = mean;
}

void BM_TavloTranscribe(benchmark::State& state) {
  auto engine = tavlo::asr::WhisperEngine::load(kModel);
  if (!engine) {
    state.SkipWithError(engine.error().c_str());
    return;
  }
  const std::vector<float> audio = five_seconds();
  double total_ms = 0;
  for (auto _ : state) {
    const auto t = std::chrono::steady_clock::now();
    auto text = (*engine)->transcribe(audio, false);
    total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
    if (!text) state.SkipWithError(text.error().c_str());
    benchmark::DoNotOptimize(text);
  }
  record(state, "tavlo", total_ms);
}

void BM_WhisperFullBare(benchmark::State& state) {
  whisper_context_params cp = whisper_context_default_params();
  cp.use_gpu = true;
  cp.flash_attn = false;
  whisper_context* ctx = whisper_init_from_file_with_params(kModel.c_str(), cp);
  if (!ctx) {
    state.SkipWithError("whisper could not load the model");
    return;
  }
  const std::vector<float> audio = five_seconds();
  const whisper_full_params params = bare_params();
  double total_ms = 0;
  for (auto _ : state) {
    const auto t = std::chrono::steady_clock::now();
    const int rc = whisper_full(ctx, params, audio.data(), int(audio.size()));
    total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
    if (rc != 0) state.SkipWithError("whisper_full failed");
  }
  whisper_free(ctx);
  record(state, "bare", total_ms);
}

BENCHMARK(BM_WhisperFullBare)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_TavloTranscribe)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::error_code ec;
  fs::create_directories(kModel.parent_path(), ec);
  if (!fs::exists(kModel)) {
    std::fprintf(stderr, "generating %s ...\n", kModel.c_str());
    if (auto done = tavlo::tools::write_base_random_model(kModel); !done) {
      std::fprintf(stderr, "cannot generate the benchmark model: %s\n", done.error().c_str());
      return 1;
    }
  }
  // The engine's own log callback keeps whisper quiet for both sides.
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_mean_ms.count("tavlo") && g_mean_ms.count("bare") && g_mean_ms["bare"] > 0) {
    std::printf("asr: transcribe %.1f ms, bare whisper_full %.1f ms, ratio %.3f (target <= 1.05)\n",
                g_mean_ms["tavlo"], g_mean_ms["bare"], g_mean_ms["tavlo"] / g_mean_ms["bare"]);
  }
  return 0;
}
