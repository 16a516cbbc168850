// First-token latency and generation speed of tavlo-llm-worker, measured through the
// application's own bridge on a generated random qwen3 model.
//
// By default the model is the tiny test model. TAVLO_BENCH_LLM_FULL=1 generates a random
// model with the dimensions of Qwen3 0.6B (Q4_K, about 0.5 GB, written to the temporary
// folder and removed afterwards) for figures comparable with the shipped cleanup model.
// TAVLO_WORKER_THREADS sets the worker's thread count (default: up to 4).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/models/local_llm.h"
#include "tools/llm_models/llm_models.h"

namespace {

namespace fs = std::filesystem;
namespace lm = tavlo::tools::llm_models;
using namespace tavlo::app::models::local_llm;
using Clock = std::chrono::steady_clock;

struct Setup {
  fs::path model;
  std::unique_ptr<LocalWorker> worker;
  bool full = false;
  std::string error;

  Setup() {
    full = std::getenv("TAVLO_BENCH_LLM_FULL") != nullptr;
    model = fs::temp_directory_path() / ("tavlo-bench-llm-" + std::to_string(::getpid()) + ".gguf");
    if (!full)
      std::fprintf(stderr, "bench_llm_worker: tiny random model; set TAVLO_BENCH_LLM_FULL=1 for "
                           "Qwen3 0.6B dimensions\n");
    const auto t0 = Clock::now();
    error = lm::write_random_qwen3(model, full ? lm::qwen3_0_6b_dims() : lm::tiny_dims(), 1);
    if (!error.empty()) return;
    std::fprintf(stderr, "bench_llm_worker: model written in %.1f s (%.0f MB)\n",
                 std::chrono::duration<double>(Clock::now() - t0).count(),
                 double(fs::file_size(model)) / 1e6);
    worker = start_worker(TAVLO_LLM_WORKER, model);
    if (!worker) error = "the worker did not start";
  }
  ~Setup() {
    worker.reset();
    std::error_code ec;
    fs::remove(model, ec);
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

// A cleanup-sized prompt: a system text and about a hundred and fifty dictated words.
std::string line_with(int max_tokens) {
  std::string dictation;
  for (int i = 0; i < 15; ++i)
    dictation += "so um I think we should move the meeting to Thursday because the report is not ready ";
  std::string line = request_line({{"system", "Clean up the dictated text. Keep the wording."},
                                   {"user", dictation}},
                                  "cleanup");
  line.replace(line.find("400"), 3, std::to_string(max_tokens));
  return line;
}

double exchange_seconds(int max_tokens, benchmark::State& state) {
  const auto t0 = Clock::now();
  auto answer = exchange(*setup().worker, line_with(max_tokens), std::chrono::minutes(10));
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!answer) state.SkipWithError(answer.error().message.c_str());
  return s;
}

bool ready(benchmark::State& state) {
  if (!setup().error.empty()) {
    state.SkipWithError(setup().error.c_str());
    return false;
  }
  return true;
}

// Prompt evaluation plus the first generated token.
void BM_FirstToken(benchmark::State& state) {
  if (!ready(state)) return;
  exchange_seconds(1, state);  // warm-up: page the model in
  for (auto _ : state) state.SetIterationTime(exchange_seconds(1, state));
}

// Tokens per second after the first: the time of N tokens minus the time of one.
void BM_Generation(benchmark::State& state) {
  if (!ready(state)) return;
  const int n = static_cast<int>(state.range(0));
  double per_token_total = 0;
  for (auto _ : state) {
    const double one = exchange_seconds(1, state);
    const double many = exchange_seconds(n, state);
    const double per_token = (many - one) / (n - 1);
    per_token_total += per_token;
    state.SetIterationTime(per_token);
  }
  state.counters["tokens_per_second"] =
      benchmark::Counter(double(state.iterations()) / per_token_total);
}

BENCHMARK(BM_FirstToken)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Generation)->Arg(64)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
