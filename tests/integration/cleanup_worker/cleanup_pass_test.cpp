// The cleanup pass and the transforms through the shared worker slot.
#include <signal.h>
#include <sys/wait.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "app/hotkey/passes/cleanup_pass.h"
#include "app/engines/worker_transforms.h"
#include "core/diagnostics/fingerprint.h"
#include "core/diagnostics/stage.h"
#include "tests/support/engines_env.h"
#include "tests/support/eventually.h"
#include "tools/llm_models/llm_models.h"

namespace tavlo::test {
namespace {

namespace local_llm = app::models::local_llm;
using core::cleanup::TransformKind;
using core::settings::CleanupLevel;
using core::settings::CleanupMode;
using core::settings::Settings;

// The base environment is set up first; each test then starts in local mode at the light level,
// with English as the language.
class CleanupPass : public HotkeyEnv {
 protected:
  void SetUp() override {
    HotkeyEnv::SetUp();
    settings(CleanupMode::Local, CleanupLevel::Light);
    imp::store_language(core::settings::Language::English);
  }
  // Replaces all settings with a default-constructed Settings carrying only these two values.
  void settings(CleanupMode mode, CleanupLevel level) {
    Settings s;
    s.cleanup_mode = mode;
    s.cleanup_level = level;
    imp::replace_settings_for_tests(s);
  }
  // The real worker, found beside its executable, on the model at the cleanup model's path.
  void use_real_worker(const std::string& answer) {
    // write_scripted_qwen3 signals success with an empty string; its folder is created first
    // because the file is written there.
    const fs::path model = local_llm::cleanup_model_path();
    fs::create_directories(model.parent_path());
    ASSERT_EQ(tools::llm_models::write_scripted_qwen3(model, answer), "");
    use_real_spawner();
  }
  void use_real_spawner() {
    // Counts every spawn the slot asks for; spawns_ is how the tests tell a reused worker from a
    // new one. The worker executable is searched for in the folder of TAVLO_LLM_WORKER.
    imp::set_worker_spawner_for_tests([this] {
      ++spawns_;
      local_llm::WorkerSearch search;
      search.exe_dir = fs::path(TAVLO_LLM_WORKER).parent_path();
      return local_llm::spawn_worker(search, local_llm::cleanup_model_path());
    });
  }
  // The process of the worker in the slot, or 0 when none runs.
  static pid_t running_worker_pid() {
    // The slot is read under its own mutex, and the lock is held only long enough to copy the pid.
    auto& lw = imp::local_worker();
    std::lock_guard lock(lw.mu);
    auto* running = std::get_if<imp::WorkerRunning>(&lw.slot);
    // Any slot state other than WorkerRunning counts as no worker.
    return running ? running->worker->pid() : 0;
  }
  // Whether the process has ended as its parent sees it: every thread gone, its pipes closed,
  // left unreaped (WNOWAIT) for the slot to find.
  static bool ended(pid_t pid) {
    // WNOWAIT leaves the exited process unreaped, so the slot's own wait still collects its
    // status; the reports expect worker_signal 9 from exactly that.
    siginfo_t info{};
    // With WNOHANG, waitid returns 0 and leaves si_pid at 0 while the child still runs, so the pid
    // comparison is what shows it ended.
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
  }
  // Kills the worker in the slot from outside, as a crash or the user would, and waits until it
  // has ended.
  void kill_running_worker() {
    const pid_t pid = running_worker_pid();
    ASSERT_NE(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // Waits for the end of the process, so the next request meets a dead worker rather than one
    // still dying.
    ASSERT_TRUE(eventually([pid] { return ended(pid); }));
  }
  // Parses every file in diagnostics/pending; a missing folder yields an empty list through ec,
  // while a malformed file makes parse throw.
  std::vector<nlohmann::json> pending_reports() const {
    std::vector<nlohmann::json> out;
    const fs::path dir = data_dir() / "diagnostics" / "pending";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      std::ifstream in(entry.path());
      out.push_back(nlohmann::json::parse(in));
    }
    return out;
  }
};

TEST_F(CleanupPass, TheRealWorkersAnswerPassesTheGates) {
  const std::string answer = "So I think we should meet tomorrow at noon.";
  use_real_worker(answer);
  // Set so the pass logs it; the next line checks for that log entry.
  controller_->target_app = "org.example.Editor";
  EXPECT_EQ(imp::cleanup_text("so um i think we should meet tomorrow at noon"), answer);
  EXPECT_TRUE(logged("[kobu] cleanup target app: org.example.Editor"));
  EXPECT_EQ(spawns_, 1);
  EXPECT_EQ(imp::worker_state_for_tests(), "running");
  EXPECT_EQ(core::diagnostics::breadcrumbs(), std::vector<std::string>{"cleanup:cleaning"});
  // After the pass, only the cleanup breadcrumb remains and the stage has returned to Idle.
  EXPECT_EQ(core::diagnostics::current_stage(), core::diagnostics::Stage::Idle);

  // The same worker serves the next dictation.
  EXPECT_EQ(imp::cleanup_text("so i think we should meet tomorrow at noon"), answer);
  EXPECT_EQ(spawns_, 1);
}

TEST_F(CleanupPass, LevelNoneOrRawModeStillTurnsSpokenLayoutIntoLineBreaks) {
  // The fake worker is armed but must never be spawned: none and raw produce their layout without
  // a model.
  use_fake_worker(fake_model("answer never asked"));
  for (auto [mode, level] : {std::pair{CleanupMode::Local, CleanupLevel::None},
                             std::pair{CleanupMode::Raw, CleanupLevel::High}}) {
    settings(mode, level);
    EXPECT_EQ(imp::cleanup_text("dear team kobu new line see you soon"), "dear team\nsee you soon");
  }
  EXPECT_EQ(spawns_, 0);
  EXPECT_TRUE(log().empty());
}

// The fake worker exits after reading one request, so the slot returns to idle and the raw text
// keeps its converted layout.
TEST_F(CleanupPass, ADeadWorkerGivesTheRawTextAndLeavesTheSlot) {
  use_fake_worker(fake_model("exit 3"));
  EXPECT_EQ(imp::cleanup_text("hello there kobu new paragraph bye"), "hello there\n\nbye");
  EXPECT_TRUE(logged("[kobu] cleanup failed (local worker closed) — pasting raw"));
  EXPECT_EQ(imp::worker_state_for_tests(), "idle");
  EXPECT_EQ(imp::cleanup_text("hello again"), "hello again");
  // rfind with position 0 is a prefix test: the second request fails too, with whatever reason the
  // new worker gives.
  EXPECT_EQ(log().back().rfind("[kobu] cleanup failed (", 0), 0u) << log().back();
  // The second dictation spawned a new worker, which also exited.
  EXPECT_EQ(spawns_, 2) << "the dictation after a death starts a new worker";
}

TEST_F(CleanupPass, AKilledWorkerIsReplacedByTheRequestAfterTheOneThatFindsItEnded) {
  const std::string spoken = "so um i think we should meet tomorrow at noon";
  const std::string answer = "So I think we should meet tomorrow at noon.";
  use_real_worker(answer);
  ASSERT_EQ(imp::cleanup_text(spoken), answer);

  // Whichever request meets the ended process first fails; the next dictation is cleaned again.
  struct Case {
    const char* first_request;
    std::function<void()> run;
  };
  const std::vector<Case> cases = {
      {"a dictation",
       [&] {
         EXPECT_EQ(imp::cleanup_text(spoken), "so um i think we should meet tomorrow at noon");
         EXPECT_TRUE(logged("[kobu] cleanup failed (Broken pipe) — pasting raw"));
       }},
      {"a warm-up", [&] { EXPECT_FALSE(imp::warm_up_cleanup("test")); }},
      {"a transform",
       [&] {
         EXPECT_EQ(imp::transform_via_worker(TransformKind::Bullets, "milk eggs bread").kind,
                   imp::WorkerAnswer::Kind::Error);
         // Killed with SIGKILL, so the report carries signal 9.
         const auto reports = pending_reports();
         ASSERT_EQ(reports.size(), 1u) << "the death is still reported";
         EXPECT_EQ(reports[0]["kind"], "worker_exit");
         EXPECT_EQ(reports[0]["worker_signal"], 9);
       }},
  };
  // One worker already spawned by the ASSERT above; each case must add exactly one more.
  int spawned = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first_request);
    // Each case kills the worker that the previous case's final dictation started.
    kill_running_worker();
    c.run();
    EXPECT_EQ(imp::worker_state_for_tests(), "idle");
    EXPECT_EQ(imp::cleanup_text(spoken), answer);
    EXPECT_EQ(spawns_, ++spawned) << "a new worker serves the next dictation";
  }
}

TEST_F(CleanupPass, AHangingWorkerGivesTheRawTextAndIsDropped) {
  // Shortens the request limit so that a hanging worker times out in 300 ms.
  imp::set_request_limit_for_tests(std::chrono::milliseconds(300));
  use_fake_worker(fake_model("hang"));
  EXPECT_EQ(imp::cleanup_text("hello there"), "hello there");
  EXPECT_TRUE(logged("[kobu] cleanup failed (local worker timed out after 300 ms) — pasting raw"));
  EXPECT_EQ(imp::worker_state_for_tests(), "idle");
}

TEST_F(CleanupPass, NoWorkerToBeHadGivesTheRawText) {
  // The real search with no model file: the start fails and every dictation says so.
  use_real_spawner();
  // Two requests, each with its own failed start.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(imp::cleanup_text("hello there"), "hello there");
  EXPECT_EQ(count_logged("[kobu] local cleanup model not wired yet — pasting raw"), 2u);
  EXPECT_EQ(spawns_, 2) << "each request tries to start it again";
  EXPECT_FALSE(imp::cleanup_model_present());
}

TEST_F(CleanupPass, TheGateRejectsAnAnswerInsteadOfACleanup) {
  // The reply opens with a preamble instead of the cleaned text, so the gate falls back to the raw
  // words.
  use_fake_worker(fake_model("answer Sure! Here is the cleaned text: hello there, friend."));
  EXPECT_EQ(imp::cleanup_text("hello there friend"), "hello there friend");
  EXPECT_TRUE(logged("[kobu] cleanup gate rejected the edit — pasting raw"));
}

TEST_F(CleanupPass, ADroppedMarkerIsRepairedWithASecondRequest) {
  const fs::path model = fake_model("answer First line. Second line.");
  use_fake_worker(model);
  (void)imp::cleanup_text("first line kobu new line second line");
  EXPECT_TRUE(logged("[kobu] layout marker mismatch on first pass — repairing"));
  // The purposes logged by the fake worker show the original request followed by a separate repair
  // request.
  const auto sent = purposes(model);
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0], "cleanup");
  EXPECT_EQ(sent[1], "layout_repair");
}

TEST_F(CleanupPass, TheRepairProviderNeedsLocalMode) {
  use_fake_worker(fake_model("answer fixed"));
  core::cleanup::CleanupContext context;
  // The raw-mode provider refuses without starting a worker; the single spawn below comes from the
  // local provider.
  auto raw = imp::layout_repair_provider(CleanupMode::Raw, context);
  auto refused = raw("text");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "cleanup provider unavailable");
  auto local = imp::layout_repair_provider(CleanupMode::Local, context);
  auto answered = local("text");
  ASSERT_TRUE(answered);
  EXPECT_EQ(*answered, "fixed");
  EXPECT_EQ(spawns_, 1);
}

// --- transforms ---

TEST_F(CleanupPass, ATransformWithTheWorkerKilledWritesAWorkerExitReport) {
  const fs::path model = fake_model("kill");
  use_fake_worker(model);
  // The manual clock stands at 5,000 ms when the transform starts, and that time is what
  // last_transform_ms reports.
  advance_ms(5'000);
  auto answer = imp::transform_via_worker(TransformKind::Bullets, "milk eggs bread");
  EXPECT_EQ(answer.kind, imp::WorkerAnswer::Kind::Error);
  EXPECT_EQ(answer.value, "local worker closed");
  EXPECT_EQ(imp::last_transform_ms(), 5'000u);
  EXPECT_EQ(purposes(model), std::vector<std::string>{"transform"});
  EXPECT_EQ(imp::worker_state_for_tests(), "idle") << "an ended worker leaves the slot";

  auto reports = pending_reports();
  ASSERT_EQ(reports.size(), 1u);
  const auto& r = reports[0];
  EXPECT_EQ(r["kind"], "worker_exit");
  EXPECT_EQ(r["feature"], "transform:Bullets");
  EXPECT_EQ(r["stage"], "running_transform");
  EXPECT_EQ(r["worker_signal"], 9);
  EXPECT_TRUE(r["worker_exit_code"].is_null());
  EXPECT_EQ(r["model"], "qwen3-0.6b-instruct-q4_k_m.gguf");
  // The fingerprint is derived from "worker_exit:" followed by the feature, with no further parts.
  EXPECT_EQ(r["fingerprint"], core::diagnostics::fingerprint("worker_exit:transform:Bullets", {}));

  // Reported once: the next transform has a new worker, which answers.
  std::ofstream(model) << "answer - milk\n";
  // The model file was rewritten above; the next worker reads the new first line at start and
  // answers with it.
  auto again = imp::transform_via_worker(TransformKind::Bullets, "milk");
  EXPECT_EQ(again.kind, imp::WorkerAnswer::Kind::Text);
  EXPECT_EQ(again.value, "- milk");
  EXPECT_EQ(spawns_, 2);
  // The earlier death is still the only report, so it was written once.
  EXPECT_EQ(pending_reports().size(), 1u);
}

TEST_F(CleanupPass, AWorkerThatExitsWithACodeReportsTheCode) {
  use_fake_worker(fake_model("exit 1"));
  auto answer = imp::transform_via_worker(TransformKind::EmailReply, "see you");
  EXPECT_EQ(answer.kind, imp::WorkerAnswer::Kind::Error);
  auto reports = pending_reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["feature"], "transform:EmailReply");
  EXPECT_EQ(reports[0]["worker_exit_code"], 1);
  EXPECT_TRUE(reports[0]["worker_signal"].is_null());
}

TEST_F(CleanupPass, ATransformAnsweredOrUnavailable) {
  const std::string bullets = "Milk, eggs and bread.";
  use_real_worker(bullets);
  advance_ms(7'000);
  auto answer = imp::transform_via_worker(TransformKind::Bullets, "milk and eggs");
  EXPECT_EQ(answer.kind, imp::WorkerAnswer::Kind::Text);
  EXPECT_EQ(answer.value, bullets);
  EXPECT_EQ(imp::last_transform_ms(), 7'000u);
  EXPECT_TRUE(imp::cleanup_model_present());
  EXPECT_TRUE(pending_reports().empty());

  // A fresh runtime in the same home: the worker back to Idle, no transform time.
  TearDown();
  SetUp();
  // With the model file gone, the real spawner cannot start a worker, so the transform is
  // Unavailable and no transform time is recorded.
  fs::remove(local_llm::cleanup_model_path());
  use_real_spawner();
  advance_ms(1'000);
  auto missing = imp::transform_via_worker(TransformKind::Shorten, "text");
  EXPECT_EQ(missing.kind, imp::WorkerAnswer::Kind::Unavailable);
  EXPECT_EQ(imp::last_transform_ms(), 0u);
}

}  // namespace
}  // namespace tavlo::test
