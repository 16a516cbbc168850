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
//  - bare llama (bench/upstream's bare_llama, every build make bench made for this machine)
//    holding the same prefix in its context and evaluating the same tail after it, with the
//    library's default attention settings; the fastest build is the anchor;
//  - a first request: a worker just started, which evaluates the whole prompt (for reference);
//  - a later request to the same worker started with the OpenMP runtime's default wait at its
//    barriers rather than the application's shorter one, for what the bound buys.
// Then the later requests and the bare builds again with every core busy.
// Targets: later request / fastest bare <= 1.15; under full load, the later request within 3
// times its idle time and no slower than the fastest bare build under the same load; the
// worker's peak resident memory <= 0.8 GB.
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

#include "app/engines/local_worker.h"
#include "app/engines/worker_transforms.h"
#include "app/models/local_llm.h"
#include "app/runtime/runtime.h"
#include "app/settings/settings_store.h"
#include "app/shell/application.h"
#include "core/storage/data_dir.h"
#include "platform/fake/manual_clock.h"
#include "platform/fake/memory_key_store.h"
#include "platform/fake/simulated_desktop.h"
#include "tests/support/recording_event_sink.h"
#include "tests/support/simulated_runtime.h"
#include "bench/support/anchors.h"
#include "bench/support/load.h"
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

constexpr int kRounds = 9;
// Under full load one round differs from the next by several times; more of them keep the
// median of each side steady enough to compare.
constexpr int kLoadedRounds = 15;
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

// The worker as the OpenMP runtime starts it on its own: its documented default of 300 000 turns
// of spinning at a barrier before it sleeps, in place of the application's shorter wait.
std::unique_ptr<LocalWorker> start_worker_with_default_wait() {
  const char* before = std::getenv("GOMP_SPINCOUNT");
  const std::string kept = before ? before : "";
  ::setenv("GOMP_SPINCOUNT", "300000", 1);
  auto worker = start_worker(TAVLO_LLM_WORKER, run().model);
  if (before) ::setenv("GOMP_SPINCOUNT", kept.c_str(), 1);
  else ::unsetenv("GOMP_SPINCOUNT");
  return worker;
}

// The peak resident memory of a process, in bytes (0 when it cannot be read).
double peak_rss_bytes(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (!f) return 0;
  char line[256];
  double kb = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmHWM: %lf kB", &kb) == 1) break;
  std::fclose(f);
  return kb * 1024;
}

void BM_CleanupFirstToken(benchmark::State& state) {
  using tavlo::bench::median;
  if (!run().error.empty()) {
    state.SkipWithError(run().error.c_str());
    return;
  }
  auto worker = start_worker(TAVLO_LLM_WORKER, run().model);
  tavlo::bench::BarePrograms bare("bare_llama", {run().model.string(), std::to_string(threads()), "2048"});
  if (!worker || !bare.error.empty()) {
    state.SkipWithError(!worker ? "the worker did not start" : bare.error.c_str());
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
  std::size_t prompt_tokens = 0, tail_tokens = 0;
  auto dictation = [](std::size_t& n) { return kDictations[1 + n++ % (std::size(kDictations) - 1)]; };
  auto bare_tail = [&](tavlo::bench::BareProgram& program, std::size_t& n) -> std::optional<double> {
    const std::string tail = chatml({cleanup_messages(dictation(n)).back()}, true);
    tail_tokens = tokens.count(tail);
    if (!tavlo::bench::write_file(tail_file, tail.data(), tail.size())) return std::nullopt;
    return program.time_ms(prefix_file.string() + "\t" + tail_file.string());
  };
  // Every side answers once before the rounds: model paged in, prefix kept.
  const std::string first_tail = chatml({request.back()}, true);
  bool primed = tavlo::bench::write_file(tail_file, first_tail.data(), first_tail.size()) &&
                first_token_ms(*worker, request);
  for (auto& p : bare.programs) primed = primed && p->time_ms(prefix_file.string() + "\t" + tail_file.string());
  if (!primed) {
    state.SkipWithError("a side did not answer before the rounds");
    return;
  }
  auto default_wait_worker = start_worker_with_default_wait();
  if (!default_wait_worker || !first_token_ms(*default_wait_worker, request)) {
    state.SkipWithError("the worker with the default wait did not answer");
    return;
  }
  std::vector<std::size_t> counters(3 + bare.programs.size(), 0);
  auto make_sides = [&](bool with_first) {
    std::vector<Side> sides = {{"later request",
                                [&]() -> std::optional<double> {
                                  const auto messages = cleanup_messages(dictation(counters[0]));
                                  prompt_tokens = tokens.count(chatml(messages, true));
                                  return first_token_ms(*worker, messages);
                                },
                                {}}};
    for (std::size_t i = 0; i < bare.programs.size(); ++i)
      sides.push_back({"bare " + bare.names[i], [&, i] { return bare_tail(*bare.programs[i], counters[2 + i]); }, {}});
    sides.push_back({"later request, the runtime's default wait",
                     [&]() -> std::optional<double> {
                       return first_token_ms(*default_wait_worker, cleanup_messages(dictation(counters.back())));
                     },
                     {}});
    if (with_first)
      sides.push_back({"first request",
                       [&]() -> std::optional<double> {
                         auto fresh = start_worker(TAVLO_LLM_WORKER, run().model);
                         if (!fresh) return std::nullopt;
                         return first_token_ms(*fresh, cleanup_messages(dictation(counters[1])));
                       },
                       {}});
    return sides;
  };
  std::vector<Side> idle = make_sides(true), loaded = make_sides(false);
  auto bare_of = [&](const std::vector<Side>& sides) {
    std::vector<const Side*> out;
    for (std::size_t i = 1; i <= bare.programs.size(); ++i) out.push_back(&sides[i]);
    return out;
  };
  std::vector<Side> selection = tavlo::bench::selection_sides(bare_of(loaded));
  for (auto _ : state) {
    bool ok = tavlo::bench::interleave(idle, kRounds);
    tavlo::bench::FullLoad load;
    ok = ok && load.start() && tavlo::bench::interleave(selection, tavlo::bench::kAnchorSelectionRounds) &&
         tavlo::bench::interleave(loaded, kLoadedRounds);
    load.stop();
    if (!ok) {
      state.SkipWithError("a request failed");
      return;
    }
  }
  const Side& anchor = tavlo::bench::fastest(bare_of(idle));
  const Side& loaded_anchor = tavlo::bench::chosen_anchor(selection, bare_of(loaded));
  const double rss_gb = peak_rss_bytes(worker->pid()) / 1e9;
  std::printf(
      "llm_worker (%s model, %d threads): cleanup request of %zu prompt tokens (tail %zu), first answer token: "
      "first request of a new worker %s\n",
      tiny() ? "tiny random" : "Qwen3 0.6B-size random", threads(), prompt_tokens, tail_tokens,
      tavlo::bench::describe(idle.back().times).c_str());
  tavlo::bench::print_builds("llm_worker: tail after the kept prefix, idle", bare_of(idle));
  tavlo::bench::print_builds("llm_worker: tail after the kept prefix, every core busy", bare_of(loaded));
  tavlo::bench::report_ratio("cleanup later request / fastest bare on the same tail after the same prefix", idle[0],
                             anchor, 1.15, anchor.name);
  Side idle_ours = idle[0], loaded_ours = loaded[0];
  idle_ours.name = "later request idle";
  loaded_ours.name = "later request under load";
  tavlo::bench::report_ratio("cleanup later request under full load / idle", loaded_ours, idle_ours, 3.0,
                             "idle");
  tavlo::bench::report_ratio("cleanup later request under full load / fastest bare under the same load",
                             loaded_ours, loaded_anchor, 1.0, loaded_anchor.name);
  tavlo::bench::report_limit("cleanup worker peak resident memory", rss_gb, 0.8, "GB");
  const std::size_t default_wait_side = 1 + bare.programs.size();
  for (const auto* sides : {&idle, &loaded}) {
    const double bounded = median((*sides)[0].times), spinning = median((*sides)[default_wait_side].times);
    std::printf("  the worker's bounded wait, %s: %s against %s with the runtime's default (the default costs x%.3f)\n",
                sides == &idle ? "idle" : "every core busy", tavlo::bench::describe((*sides)[0].times).c_str(),
                tavlo::bench::describe((*sides)[default_wait_side].times).c_str(), spinning / bounded);
  }
  state.counters["later_request_ms"] = median(idle[0].times);
  state.counters["bare_prefix_kept_ms"] = median(anchor.times);
  state.counters["first_request_ms"] = median(idle.back().times);
  state.counters["ratio"] = median(idle[0].times) / median(anchor.times);
  state.counters["prompt_tokens"] = double(prompt_tokens);
  state.counters["worker_peak_rss_gb"] = rss_gb;
}
BENCHMARK(BM_CleanupFirstToken)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The first cleanup after the application starts its worker, through the application's own
// path: the worker slot's start, the start-up warm-up the application sends, then the cleanup
// request of the first dictation; against the next dictation's request to the same worker. A
// new worker every round. The first answer token is timed (the answer's length belongs to the
// model, not to the start). Target: first / later <= 1.3.
void BM_FirstCleanupAfterStart(benchmark::State& state) {
  using tavlo::bench::median;
  namespace imp = tavlo::app::hotkey::imp;
  if (!run().error.empty()) {
    state.SkipWithError(run().error.c_str());
    return;
  }
  // A data folder of its own with the model where the application looks for it, and the
  // worker program beside this one, where the application looks for its worker.
  std::string tmpl = (fs::temp_directory_path() / "tavlo-bench-first-cleanup-XXXXXX").string();
  const fs::path home = ::mkdtemp(tmpl.data());
  ::setenv("HOME", home.c_str(), 1);
  std::error_code ec;
  const fs::path model_link = tavlo::app::models::local_llm::cleanup_model_path();
  fs::create_directories(model_link.parent_path(), ec);
  fs::create_symlink(fs::absolute(run().model), model_link, ec);
  const fs::path beside = fs::read_symlink("/proc/self/exe").parent_path() / "tavlo-llm-worker";
  if (!fs::exists(beside)) fs::create_symlink(TAVLO_LLM_WORKER, beside, ec);

  {
    auto desktop = std::make_shared<tavlo::platform::SimulatedDesktop>();
    tavlo::app::runtime::Services sv;
    auto clock = std::make_shared<tavlo::platform::ManualClock>();
    sv.clock = clock;
    sv.sleeper = clock;
    sv.desktop = tavlo::test::simulated_desktop_services(desktop);
    sv.events = std::make_shared<tavlo::test::RecordingEventSink>();
    sv.key_store = std::make_shared<tavlo::platform::fake::MemoryKeyStore>();
    sv.log = [](const std::string&) {};
    tavlo::app::runtime::ScopedRuntime runtime(std::move(sv));
    tavlo::app::shell::ApplicationOptions o;
    tavlo::core::settings::Settings settings;
    settings.cleanup_mode = tavlo::core::settings::CleanupMode::Local;
    settings.cleanup_level = tavlo::core::settings::CleanupLevel::Light;
    o.settings = settings;
    o.language = tavlo::core::settings::Language::English;
    o.start_model_threads = false;
    o.start_tick_thread = false;
    o.check_models = false;
    tavlo::app::shell::build_application(o);

    std::vector<Side> sides = {{"first cleanup after start", {}, {}}, {"the next cleanup", {}, {}}};
    std::string error;
    std::size_t n = 0;
    auto dictation = [&] { return kDictations[1 + n++ % (std::size(kDictations) - 1)]; };
    for (auto _ : state) {
      for (int round = 0; round < kRounds && error.empty(); ++round) {
        imp::start_local_worker(imp::worker_generation());
        if (!imp::warm_up_cleanup("startup")) {
          error = "the application's warm-up did not reach a worker";
          break;
        }
        auto& lw = imp::local_worker();
        std::lock_guard lock(lw.mu);
        auto* running = std::get_if<imp::WorkerRunning>(&lw.slot);
        if (!running) {
          error = "no running worker after the warm-up";
          break;
        }
        for (auto& side : sides) {
          auto ms = first_token_ms(*running->worker, cleanup_messages(dictation()));
          if (!ms) {
            error = "a cleanup request failed";
            break;
          }
          side.times.push_back(*ms);
        }
        lw.slot = imp::WorkerIdle{};  // the next round starts a new worker
      }
    }
    // The key tap and the clock's sleepers hold their threads until they are let go.
    (*runtime).threads().request_stop();
    desktop->close_tap();
    clock->release_all();
    runtime.wait_for_threads(std::chrono::seconds(60));
    if (!error.empty()) state.SkipWithError(error.c_str());
    else tavlo::bench::report_ratio("first cleanup after start (warm-up, then the first dictation) / the next", sides[0],
                                    sides[1], 1.3, sides[1].name);
  }
  fs::remove_all(home, ec);
}
BENCHMARK(BM_FirstCleanupAfterStart)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Tokens per second after the first, on a kept prefix: the time of N tokens minus the time
// of one, over N - 1; the median of five rounds, and the worker with the OpenMP runtime's
// default wait too, interleaved.
void BM_Generation(benchmark::State& state) {
  using tavlo::bench::median;
  if (!run().error.empty()) {
    state.SkipWithError(run().error.c_str());
    return;
  }
  std::vector<std::pair<std::string, std::unique_ptr<LocalWorker>>> workers;
  workers.emplace_back("bounded wait", start_worker(TAVLO_LLM_WORKER, run().model));
  workers.emplace_back("the runtime's default wait", start_worker_with_default_wait());
  for (const auto& [name, worker] : workers)
    if (!worker) {
      state.SkipWithError("a worker did not start");
      return;
    }
  const int n = static_cast<int>(state.range(0));
  const auto messages = cleanup_messages(kDictations[0]);
  auto exchange_ms = [&](LocalWorker& worker, int max_tokens) {
    return tavlo::bench::timed([&] {
      return exchange(worker, line_with(messages, max_tokens), std::chrono::minutes(10)).has_value();
    });
  };
  for (auto& w : workers) (void)exchange_ms(*w.second, 1);
  std::vector<std::vector<double>> rates(workers.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < workers.size(); ++i) {
      const auto one = exchange_ms(*workers[i].second, 1);
      const auto many = exchange_ms(*workers[i].second, n);
      if (!one || !many) {
        state.SkipWithError("a request failed");
        return;
      }
      const double per_token = (*many - *one) / 1000.0 / (n - 1);
      rates[i].push_back(1.0 / per_token);
      if (i == 0) state.SetIterationTime(per_token);
    }
  }
  state.counters["tokens_per_second"] = median(rates[0]);
  std::printf("llm_worker: generation after the first token, median of %zu rounds: %.1f tokens per second",
              rates[0].size(), median(rates[0]));
  std::printf(" (%s; %.1f %s, the default costs x%.3f)\n", workers[0].first.c_str(), median(rates[1]),
              workers[1].first.c_str(), median(rates[0]) / median(rates[1]));
}
BENCHMARK(BM_Generation)->Arg(64)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
