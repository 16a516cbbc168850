// The cleanup worker's first answer token, through the application's own bridge, on a
// generated random model with the dimensions of Qwen3 0.6B (Q4_K, about 0.5 GB, written into
// the build tree on first use; TAVLO_BENCH_LLM_TINY=1 takes the tiny test model's dimensions
// instead). Its tokenizer knows the words of the cleanup prompts whole, as the real model's
// vocabulary knows common words, so the application's cleanup request comes to about the
// real model's number of tokens (about 850).
//
// The realistic request is the cleanup request the application builds: the system prompt, the
// worked examples and a dictation of a sentence or two. Sides, interleaved round by round, a
// new dictation each round:
//  - a later request: the worker has answered before and keeps the prompt's prefix;
//  - bare llama (bench/upstream's bare_llama, built as upstream builds its release) holding
//    the same prefix in its context and evaluating the same tail after it, with the library's
//    default attention settings, and again with the worker's (no flash attention, a cache of
//    32-bit floats);
//  - bare llama on the same tail alone, in an empty context;
//  - a first request: a worker just started, which evaluates the whole prompt.
// Target: later request / bare llama on the tail <= 1.3. The absolute figures are printed too.
// TAVLO_WORKER_THREADS sets the thread count of both (default: up to 4).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/models/local_llm.h"
#include "bench/support/bare_program.h"
#include "bench/support/rounds.h"
#include "core/cleanup/messages.h"
#include "llama.h"
#include "tools/llm_models/llm_models.h"

namespace {

namespace fs = std::filesystem;
namespace lm = tavlo::tools::llm_models;
using namespace tavlo::app::models::local_llm;
using tavlo::bench::Side;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;
constexpr std::size_t kRealisticTokens = 850;

const char* const kDictations[] = {
    "so um I think we should move the meeting to Thursday because the report is not ready yet",
    "please send the budget numbers to Anna before lunch and uh copy me on it",
    "remind me to call the client about the contract update tomorrow morning",
    "the slides for Monday need a new title page and the numbers from today's standup",
    "okay so the plan is we ship the release on Friday unless QA finds something",
    "can you draft a short reply thanking them for the notes and asking for the final draft",
    "I was thinking we could maybe um schedule a follow-up with the design team next week",
};

bool tiny() { return std::getenv("TAVLO_BENCH_LLM_TINY") != nullptr; }

int threads() {
  if (const char* env = std::getenv("TAVLO_WORKER_THREADS"); env && std::atoi(env) > 0) return std::atoi(env);
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
}

// Every text the cleanup requests are made of: prompts of every level in both languages,
// their worked examples, and the dictations of this benchmark.
std::vector<std::string> known_texts() {
  using tavlo::core::settings::CleanupLevel;
  using tavlo::core::settings::Language;
  std::vector<std::string> texts;
  for (Language language : {Language::English, Language::Spanish})
    for (CleanupLevel level : {CleanupLevel::None, CleanupLevel::Light, CleanupLevel::Medium, CleanupLevel::High})
      for (const auto& m : tavlo::core::cleanup::build_messages("", {std::nullopt, std::nullopt, language, level}))
        texts.push_back(m.content);
  for (const char* d : kDictations) texts.push_back(d);
  return texts;
}

// The model, generated into the build tree the first time; its name carries a digest of the
// known texts, so a changed prompt makes a new one.
std::string ensure_model(fs::path& path) {
  const auto texts = known_texts();
  std::string all;
  for (const auto& t : texts) all += t + '\0';
  char digest[17];
  std::snprintf(digest, sizeof digest, "%016zx", std::hash<std::string>{}(all));
  path = fs::path(TAVLO_BENCH_MODEL_DIR) /
         ((tiny() ? "qwen3-tiny-random-" : "qwen3-0.6b-random-") + std::string(digest) + ".gguf");
  if (fs::exists(path)) return {};
  fs::create_directories(path.parent_path());
  std::fprintf(stderr, "bench_llm_worker: generating %s\n", path.c_str());
  const fs::path partial = path.string() + ".partial";
  auto error = lm::write_random_qwen3(partial, tiny() ? lm::tiny_dims() : lm::qwen3_0_6b_dims(), 1, texts);
  if (!error.empty()) return error;
  fs::rename(partial, path);
  return {};
}

// The prompt as the worker formats it for the generated model's ChatML template.
std::string chatml(const std::vector<CleanupMsg>& messages, bool add_answer_header) {
  std::string s;
  for (const auto& m : messages) s += "<|im_start|>" + m.role + "\n" + m.content + "<|im_end|>\n";
  if (add_answer_header) s += "<|im_start|>assistant\n<think>\n\n</think>\n\n";
  return s;
}

void quiet(ggml_log_level level, const char* text, void*) {
  if (level >= GGML_LOG_LEVEL_ERROR) std::fputs(text, stderr);
}

class Tokens {
 public:
  explicit Tokens(const fs::path& model) {
    llama_log_set(quiet, nullptr);
    llama_model_params mp = llama_model_default_params();
    mp.vocab_only = true;
    model_ = llama_model_load_from_file(model.c_str(), mp);
  }
  ~Tokens() {
    if (model_) llama_model_free(model_);
  }
  std::size_t count(const std::string& text) const {
    if (!model_) return 0;
    return static_cast<std::size_t>(-llama_tokenize(llama_model_get_vocab(model_), text.data(),
                                                    static_cast<std::int32_t>(text.size()), nullptr, 0, true, true));
  }

 private:
  llama_model* model_ = nullptr;
};

// The application's cleanup request for `dictation` (English, light cleanup, the default).
std::vector<CleanupMsg> cleanup_messages(const std::string& dictation) {
  return tavlo::core::cleanup::build_messages(
      dictation, {std::nullopt, std::nullopt, tavlo::core::settings::Language::English,
                  tavlo::core::settings::CleanupLevel::Light});
}

std::string line_with(const std::vector<CleanupMsg>& messages, int max_tokens) {
  std::string line = request_line(messages, "cleanup");
  line.replace(line.find("\"max_tokens\":400"), 16, "\"max_tokens\":" + std::to_string(max_tokens));
  return line;
}

std::optional<double> first_token_ms(LocalWorker& worker, const std::vector<CleanupMsg>& messages) {
  return tavlo::bench::timed([&] {
    auto answer = exchange(worker, line_with(messages, 1), std::chrono::minutes(10));
    return answer && interpret_answer(*answer).has_value();
  });
}

struct Run {
  fs::path model;
  std::string error;
};

Run& run() {
  static Run r = [] {
    Run out;
    const auto t0 = Clock::now();
    out.error = ensure_model(out.model);
    if (out.error.empty())
      std::fprintf(stderr, "bench_llm_worker: model %s ready after %.1f s\n", out.model.c_str(),
                   std::chrono::duration<double>(Clock::now() - t0).count());
    ::setenv("TAVLO_WORKER_THREADS", std::to_string(threads()).c_str(), 1);
    return out;
  }();
  return r;
}

void BM_CleanupFirstToken(benchmark::State& state) {
  using tavlo::bench::median;
  if (!run().error.empty()) {
    state.SkipWithError(run().error.c_str());
    return;
  }
  auto worker = start_worker(TAVLO_LLM_WORKER, run().model);
  tavlo::bench::BareProgram bare({tavlo::bench::bare_program_path("bare_llama").string(), run().model.string(),
                                  std::to_string(threads()), "2048"});
  tavlo::bench::BareProgram bare_same({tavlo::bench::bare_program_path("bare_llama").string(),
                                       run().model.string(), std::to_string(threads()), "2048", "flash-off-f32"});
  if (!worker || !bare.error().empty() || !bare_same.error().empty()) {
    state.SkipWithError(!worker ? "the worker did not start" : !bare.error().empty() ? bare.error().c_str()
                                                                                    : bare_same.error().c_str());
    return;
  }
  const Tokens tokens(run().model);
  const fs::path dir(TAVLO_BENCH_MODEL_DIR);
  const fs::path prefix_file = dir / "prefix.txt", tail_file = dir / "tail.txt";
  // The prefix is the same in every request: all messages but the dictation.
  auto request = cleanup_messages(kDictations[0]);
  const std::string prefix = chatml({request.begin(), request.end() - 1}, false);
  if (!tavlo::bench::write_file(prefix_file, prefix.data(), prefix.size())) {
    state.SkipWithError("cannot write the prefix file");
    return;
  }
  // Each side goes through the dictations in the same order, one a round.
  std::size_t later_n = 0, kept_n = 0, same_n = 0, alone_n = 0, first_n = 0, prompt_tokens = 0, tail_tokens = 0;
  auto dictation = [](std::size_t& n) { return kDictations[1 + n++ % (std::size(kDictations) - 1)]; };
  auto bare_tail = [&](tavlo::bench::BareProgram& program, std::size_t& n, bool with_prefix) -> std::optional<double> {
    const std::string tail = chatml({cleanup_messages(dictation(n)).back()}, true);
    tail_tokens = tokens.count(tail);
    if (!tavlo::bench::write_file(tail_file, tail.data(), tail.size())) return std::nullopt;
    return program.time_ms((with_prefix ? prefix_file.string() : std::string("-")) + "\t" + tail_file.string());
  };
  // Both answer once before the rounds: model paged in, prefix kept.
  const std::string first_tail = chatml({request.back()}, true);
  if (!tavlo::bench::write_file(tail_file, first_tail.data(), first_tail.size()) ||
      !first_token_ms(*worker, request) || !bare.time_ms(prefix_file.string() + "\t" + tail_file.string()) ||
      !bare_same.time_ms(prefix_file.string() + "\t" + tail_file.string())) {
    state.SkipWithError(bare.error().empty() ? "the worker did not answer" : bare.error().c_str());
    return;
  }
  std::vector<Side> sides = {
      {"later request",
       [&]() -> std::optional<double> {
         const auto messages = cleanup_messages(dictation(later_n));
         prompt_tokens = tokens.count(chatml(messages, true));
         return first_token_ms(*worker, messages);
       },
       {}},
      {"bare, prefix kept", [&] { return bare_tail(bare, kept_n, true); }, {}},
      {"bare, prefix kept, worker's attention", [&] { return bare_tail(bare_same, same_n, true); }, {}},
      {"bare, tail alone", [&] { return bare_tail(bare, alone_n, false); }, {}},
      {"first request",
       [&]() -> std::optional<double> {
         auto fresh = start_worker(TAVLO_LLM_WORKER, run().model);
         if (!fresh) return std::nullopt;
         return first_token_ms(*fresh, cleanup_messages(dictation(first_n)));
       },
       {}},
  };
  for (auto _ : state) {
    if (!tavlo::bench::interleave(sides, kRounds)) {
      state.SkipWithError(bare.error().empty() ? "a request failed" : bare.error().c_str());
      return;
    }
  }
  const double later = median(sides[0].times), kept = median(sides[1].times), same = median(sides[2].times);
  const double alone = median(sides[3].times), first = median(sides[4].times);
  state.counters["later_request_ms"] = later;
  state.counters["bare_prefix_kept_ms"] = kept;
  state.counters["bare_prefix_kept_same_attention_ms"] = same;
  state.counters["bare_tail_alone_ms"] = alone;
  state.counters["first_request_ms"] = first;
  state.counters["ratio"] = later / kept;
  state.counters["prompt_tokens"] = double(prompt_tokens);
  std::printf(
      "llm_worker (%s model, %d threads): median of %d interleaved rounds, cleanup request of %zu prompt tokens "
      "(tail %zu), first answer token: first request %.0f ms; later request %.0f ms; bare llama (upstream release "
      "build) on the tail after the kept prefix %.0f ms: later / bare %.3f (target <= 1.3); the same with the "
      "worker's attention settings %.0f ms: later / bare %.3f; bare llama on the tail in an empty context %.0f ms: "
      "later / bare alone %.3f\n",
      tiny() ? "tiny random" : "Qwen3 0.6B-size random", threads(), kRounds, prompt_tokens, tail_tokens, first,
      later, kept, later / kept, same, later / same, alone, later / alone);
}
BENCHMARK(BM_CleanupFirstToken)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Tokens per second after the first, on a kept prefix: the time of N tokens minus the time
// of one, over N - 1.
void BM_Generation(benchmark::State& state) {
  if (!run().error.empty()) {
    state.SkipWithError(run().error.c_str());
    return;
  }
  auto worker = start_worker(TAVLO_LLM_WORKER, run().model);
  if (!worker) {
    state.SkipWithError("the worker did not start");
    return;
  }
  const int n = static_cast<int>(state.range(0));
  const auto messages = cleanup_messages(kDictations[0]);
  auto exchange_ms = [&](int max_tokens) {
    return tavlo::bench::timed([&] {
      return exchange(*worker, line_with(messages, max_tokens), std::chrono::minutes(10)).has_value();
    });
  };
  (void)exchange_ms(1);
  double per_token_total = 0;
  for (auto _ : state) {
    const auto one = exchange_ms(1);
    const auto many = exchange_ms(n);
    if (!one || !many) {
      state.SkipWithError("a request failed");
      return;
    }
    const double per_token = (*many - *one) / 1000.0 / (n - 1);
    per_token_total += per_token;
    state.SetIterationTime(per_token);
  }
  state.counters["tokens_per_second"] = benchmark::Counter(double(state.iterations()) / per_token_total);
  std::printf("llm_worker: generation after the first token: %.1f tokens per second\n",
              double(state.iterations()) / per_token_total);
}
BENCHMARK(BM_Generation)->Arg(64)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
