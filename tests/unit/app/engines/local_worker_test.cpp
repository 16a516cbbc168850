// The worker slot: starts and stops by generation, starts on demand shared by waiting
// requests, reaping of an idle worker, and a request that times out.
#include "tests/support/eventually.h"
#include "tests/support/engines_env.h"

namespace tavlo::test {
namespace {

using core::settings::CleanupMode;
using core::settings::Settings;
using models_llm = app::models::local_llm::LocalWorker;

// Holds spawns until the test opens it.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_; });
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

class WorkerSlot : public HotkeyEnv {
 protected:
  // Spawns wait at the gate; the first `fail` of them fail.
  void gated_fake_worker(const fs::path& model, int fail = 0) {
    imp::set_worker_spawner_for_tests([this, model, fail]() -> std::unique_ptr<models_llm> {
      const int n = ++spawns_;
      gate_.wait();
      if (n <= fail) return nullptr;
      return app::models::local_llm::start_worker(TAVLO_FAKE_LLM_WORKER, model);
    });
  }

  static std::optional<imp::WorkerStarting> starting() {
    auto& lw = imp::local_worker();
    std::lock_guard lock(lw.mu);
    if (auto* s = std::get_if<imp::WorkerStarting>(&lw.slot)) return *s;
    return std::nullopt;
  }

  static imp::WorkerAnswer ask() {
    return imp::with_worker([](imp::LocalWorker& w) {
      return imp::send_request(w, {{"user", "hello"}}, "cleanup");
    });
  }

  void fill(CleanupMode mode) {
    Settings s;
    s.cleanup_mode = mode;
    imp::init_settings_store(s);
  }

  Gate gate_;
};

TEST_F(WorkerSlot, RawLocalRawLocalDuringASpawnEndsWithExactlyOneWorker) {
  fill(CleanupMode::Raw);
  gated_fake_worker(fake_model("answer hi"));
  Settings s = imp::settings_snapshot();

  s.cleanup_mode = CleanupMode::Local;
  ASSERT_TRUE(imp::update_settings(s));
  ASSERT_TRUE(eventually([&] { return spawns_ == 1; }));
  s.cleanup_mode = CleanupMode::Raw;  // its stop finds the slot Starting and leaves it
  ASSERT_TRUE(imp::update_settings(s));
  s.cleanup_mode = CleanupMode::Local;  // its start raises the wish to the newest generation
  ASSERT_TRUE(imp::update_settings(s));
  ASSERT_TRUE(eventually([&] {
    auto st = starting();
    return st && st->requested == std::optional<std::uint64_t>(3);
  }));
  // Give the stop thread of generation 2 its chance to run against the Starting slot.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  gate_.open();
  ASSERT_TRUE(runtime_->wait_for_threads());

  EXPECT_EQ(imp::worker_generation(), 3u);
  EXPECT_EQ(imp::worker_state_for_tests(), "running");
  EXPECT_EQ(spawns_, 1) << "the process spawned for the first change serves the last one";
  EXPECT_EQ(ask().value, "hi");
}

TEST_F(WorkerSlot, AnOutdatedStartSpawnsNothingAndAnOvertakenOneStopsItsWorker) {
  fill(CleanupMode::Raw);
  use_fake_worker(fake_model("answer hi"));
  imp::bump_worker_generation();
  imp::start_local_worker(0);  // outdated before it began
  EXPECT_EQ(spawns_, 0);
  EXPECT_EQ(imp::worker_state_for_tests(), "idle");

  // A start overtaken while spawning, and not demanded: its worker is stopped.
  imp::set_worker_spawner_for_tests([this] {
    ++spawns_;
    imp::bump_worker_generation();
    return app::models::local_llm::start_worker(TAVLO_FAKE_LLM_WORKER, fake_model("answer hi"));
  });
  imp::start_local_worker(1);
  EXPECT_EQ(spawns_, 1);
  EXPECT_EQ(imp::worker_state_for_tests(), "idle");
}

TEST_F(WorkerSlot, TwoRequestsWhileIdleSpawnOnceAndBothAreAnswered) {
  const fs::path model = fake_model("answer hi");
  gated_fake_worker(model);
  std::vector<imp::WorkerAnswer> answers(2);
  std::thread first([&] { answers[0] = ask(); });
  ASSERT_TRUE(eventually([&] { return spawns_ == 1; }));
  std::thread second([&] { answers[1] = ask(); });
  ASSERT_TRUE(eventually([&] { return starting() && starting()->demanded; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // lets the second one wait
  gate_.open();
  first.join();
  second.join();
  EXPECT_EQ(spawns_, 1);
  for (const auto& a : answers) {
    EXPECT_EQ(a.kind, imp::WorkerAnswer::Kind::Text);
    EXPECT_EQ(a.value, "hi");
  }
  EXPECT_EQ(purposes(model), (std::vector<std::string>{"cleanup", "cleanup"}));
}

TEST_F(WorkerSlot, AFailedSpawnWakesEveryWaiterAndTheNextRequestTriesAgain) {
  gated_fake_worker(fake_model("answer hi"), /*fail=*/1);
  std::vector<imp::WorkerAnswer> answers(2);
  std::thread first([&] { answers[0] = ask(); });
  ASSERT_TRUE(eventually([&] { return spawns_ == 1; }));
  std::thread second([&] { answers[1] = ask(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  gate_.open();
  first.join();
  second.join();
  for (const auto& a : answers) EXPECT_EQ(a.kind, imp::WorkerAnswer::Kind::Unavailable);
  EXPECT_EQ(spawns_, 1);
  EXPECT_EQ(imp::worker_state_for_tests(), "idle");

  EXPECT_EQ(ask().value, "hi");
  EXPECT_EQ(spawns_, 2);
}

TEST_F(WorkerSlot, ARequestThatTimesOutFailsAndEmptiesTheSlot) {
  imp::set_request_limit_for_tests(std::chrono::milliseconds(200));
  use_fake_worker(fake_model("hang"));
  auto answer = ask();
  EXPECT_EQ(answer.kind, imp::WorkerAnswer::Kind::Error);
  EXPECT_EQ(answer.error_code, imp::WorkerError::Code::Timeout) << answer.value;
  EXPECT_EQ(imp::worker_state_for_tests(), "idle");

  // The next request is about the slot, not the clock: its own limit again, so that a slow
  // start on a busy machine cannot fail it.
  imp::set_request_limit_for_tests(std::chrono::milliseconds(0));
  use_fake_worker(fake_model("answer back", "second.gguf"));
  EXPECT_EQ(ask().value, "back") << "a fresh worker is started for the next request";
}

TEST_F(WorkerSlot, AFailedRequestLeavesTheSlotOnlyWhenItsWorkerIsLost) {
  const struct {
    const char* behaviour;
    const char* state_after;
    const char* next_answer;  // once the model file says "answer hi"
    int spawns;
  } cases[] = {
      {"exit 3", "idle", "hi", 2},  // exited: the next request starts another
      {"kill", "idle", "hi", 2},    // ended by a signal
      {"error", "running", "local llm: model exploded", 1},  // alive: it keeps serving
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    {
      auto& lw = imp::local_worker();
      std::lock_guard lock(lw.mu);
      lw.slot = imp::WorkerIdle{};
    }
    spawns_ = 0;
    const fs::path model = fake_model(c.behaviour, std::string("case-") + c.behaviour);
    use_fake_worker(model);
    EXPECT_EQ(ask().kind, imp::WorkerAnswer::Kind::Error);
    EXPECT_EQ(imp::worker_state_for_tests(), c.state_after);
    std::ofstream(model) << "answer hi\n";
    EXPECT_EQ(ask().value, c.next_answer);
    EXPECT_EQ(spawns_, c.spawns);
  }
}

TEST_F(WorkerSlot, TheStopThreadGivesWayToARequestAndToANewerGeneration) {
  use_fake_worker(fake_model("answer hi"));
  ASSERT_EQ(ask().value, "hi");
  {
    std::shared_lock in_use(imp::worker_in_use());
    imp::stop_local_worker_thread(imp::worker_generation());
  }
  EXPECT_EQ(imp::worker_state_for_tests(), "running");
  imp::stop_local_worker_thread(imp::worker_generation() + 1);
  EXPECT_EQ(imp::worker_state_for_tests(), "running");
  imp::stop_local_worker_thread(imp::worker_generation());
  EXPECT_EQ(imp::worker_state_for_tests(), "idle");
}

TEST_F(WorkerSlot, ReapingInRawModeWaitsForMoreThanTwoMinutesWithoutATransform) {
  fill(CleanupMode::Raw);
  use_fake_worker(fake_model("answer hi"));
  ASSERT_EQ(ask().value, "hi");  // a request on demand gets a worker even in raw mode
  imp::store_last_transform_ms(10'000);
  imp::idle_rewarm_pass(130'000);
  EXPECT_EQ(imp::worker_state_for_tests(), "running") << "exactly 120,000 ms is not more";
  {
    std::shared_lock in_use(imp::worker_in_use());
    imp::idle_rewarm_pass(130'001);
    EXPECT_EQ(imp::worker_state_for_tests(), "running") << "a request holds the worker";
  }
  imp::idle_rewarm_pass(130'001);
  EXPECT_EQ(imp::worker_state_for_tests(), "idle");
}

TEST_F(WorkerSlot, LocalModeAndAnEmptyStoreReapNothing) {
  use_fake_worker(fake_model("answer hi"));
  ASSERT_EQ(ask().value, "hi");
  imp::idle_rewarm_pass(1'000'000);  // store empty
  EXPECT_EQ(imp::worker_state_for_tests(), "running");
  fill(CleanupMode::Local);
  imp::idle_rewarm_pass(1'000'000);
  EXPECT_EQ(imp::worker_state_for_tests(), "running");
}

}  // namespace
}  // namespace tavlo::test
