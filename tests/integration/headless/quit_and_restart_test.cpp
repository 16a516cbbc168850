// Quitting and restarting the real `tavlo --headless` while clients call its bridge in a loop,
// as the hub and the overlay do all the time: every round ends the process within a few
// seconds, a restart leaves exactly one instance and never two at once, and the instance a
// restart brings up has whatever the old one was still saving (a document being imported, the
// documents and rows of a bulk run that the restart interrupted). On the private keyring of
// this program's main(), so that the stores are really sealed and read again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "core/json/json.h"
#include "core/storage/key_resolution.h"
#include "platform/linux/secret_service_key_store.h"
#include "tests/support/bridge_traffic.h"
#include "tests/support/eventually.h"
#include "tests/support/held_thread.h"
#include "tests/support/private_keyring.h"
#include "tests/support/tavlo_process.h"
#include "tests/support/temp_dir.h"
#include "tests/integration/x11/x11_harness.h"
#include "tools/llm_models/llm_models.h"
#include "tools/whisper_models/scripted_model.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavlo::core::json::Json;
using tavlo::test::BridgeAddress;
using tavlo::test::BridgeTraffic;
using tavlo::test::HeadlessTavlo;

// How long a quit or a restart may take before the test calls the process stuck: a few
// seconds, as a user expects (the application's own last resort is 30 s).
constexpr auto kQuitBound = 5s;
constexpr int kRounds = 20;
constexpr int kClients = 8;

std::string token_in(const fs::path& bridge_file) {
  auto parsed = tavlo::core::json::parse(tavlo::test::read_text_file(bridge_file));
  return parsed && (*parsed)["token"].is_string() ? (*parsed)["token"].get<std::string>() : "";
}

// The exit code of an adopted child once it has ended within `bound`; -1 when it has not.
int wait_adopted(pid_t pid, std::chrono::milliseconds bound) {
  int status = 0;
  if (!tavlo::test::eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, bound)) return -1;
  return tavlo::test::ChildProcess::exit_code(status);
}

class QuitAndRestart : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A relaunched instance is orphaned by the process that started it: it becomes ours.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  }
  void SetUp() override {
    tavlo::platform::SecretServiceKeyStore keys;
    ASSERT_TRUE(keys.delete_secret(tavlo::core::storage::kKeyService, tavlo::core::storage::kKeyAccount));
  }
  void TearDown() override {
    // An instance a failed check left behind.
    for (pid_t pid : tavlo::test::adopted_instances(TAVLO_EXE)) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  struct Relaunched {
    pid_t pid = -1;
    BridgeAddress bridge;
  };

  // After restart_app: the old instance ends within the bound, and only then does a new one
  // publish its bridge (so the two never run side by side); that new one is the only instance.
  std::optional<Relaunched> follow_restart(HeadlessTavlo& old, std::chrono::milliseconds bound = kQuitBound) {
    const fs::path bridge_file = old.root() / "run" / "tavlo" / "bridge.json";
    const std::string old_token = old.bridge().token;
    bool side_by_side = false;
    const bool ended = tavlo::test::eventually(
        [&] {
          const bool running = old.process().running();
          const std::string token = token_in(bridge_file);
          if (running && !token.empty() && token != old_token) side_by_side = true;
          return !running;
        },
        bound);
    EXPECT_TRUE(ended) << "the old instance was still running " << bound.count() << " ms after the restart";
    EXPECT_FALSE(side_by_side) << "the new instance served its bridge while the old one still ran";
    if (!ended) return std::nullopt;
    EXPECT_EQ(tavlo::test::ChildProcess::exit_code(old.process().wait(0ms).value_or(-1)), 0) << "the old instance quit cleanly";

    Relaunched next;
    const bool published = tavlo::test::eventually([&] {
      const std::string token = token_in(bridge_file);
      return !token.empty() && token != old_token;
    });
    EXPECT_TRUE(published) << old.standard_error();
    if (!published) return std::nullopt;
    next.bridge = *BridgeAddress::wait_for(old.root() / "run", 5s);
    const auto instances = tavlo::test::adopted_instances(TAVLO_EXE);
    EXPECT_EQ(instances.size(), 1u);
    if (instances.size() != 1) return std::nullopt;
    next.pid = instances[0];
    return next;
  }

  int end_adopted(pid_t pid) {
    ::kill(pid, SIGTERM);
    const int code = wait_adopted(pid, kQuitBound);
    if (code < 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    return code;
  }

  // kRounds of a fresh instance that `end` ends while kClients call it in a loop.
  template <class End>
  void rounds_under_traffic(End end) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      HeadlessTavlo app;
      ASSERT_TRUE(app.started()) << app.standard_error();
      BridgeTraffic traffic(app.bridge(), kClients);
      ASSERT_TRUE(traffic.answered_at_least(50));
      end(app, traffic);
    }
  }
};

TEST_F(QuitAndRestart, ATerminationSignalEndsEveryRoundWhileClientsCallInALoop) {
  rounds_under_traffic([](HeadlessTavlo& app, BridgeTraffic&) { EXPECT_EQ(app.end(kQuitBound), 0) << app.standard_error(); });
}

TEST_F(QuitAndRestart, ARestartUnderTrafficLeavesExactlyOneInstance) {
  rounds_under_traffic([this](HeadlessTavlo& app, BridgeTraffic& traffic) {
    EXPECT_EQ(app.bridge().invoke_text("restart_app"), "ok null");
    const auto next = follow_restart(app);
    traffic.stop();
    ASSERT_TRUE(next) << app.standard_error();
    EXPECT_EQ(next->bridge.invoke_text("get_language").rfind("ok ", 0), 0u);
    EXPECT_EQ(end_adopted(next->pid), 0) << app.standard_error();
  });
}

// A headless instance whose file chooser answers with a PDF named `name` of `mebibytes` MiB,
// and the import of it, run on a thread of its own once started.
class ImportUnderWay {
 public:
  ImportUnderWay(const std::string& name, unsigned mebibytes) : name_(name) {
    fs::create_directories(dialogs_);
    {
      std::ofstream out(picked_, std::ios::binary);
      out << "%PDF-1.4\n" << std::string(std::size_t{mebibytes} << 20, 'x');
    }
    pick_again();
    app_.emplace(HeadlessTavlo::Options{tmp_.path() / "app", {"TAVLO_TEST_DIALOG_FOLDER=" + dialogs_.string()},
                                        /*session_bus=*/true});
  }
  ~ImportUnderWay() {
    if (importer_.joinable()) importer_.join();
  }
  HeadlessTavlo& app() { return *app_; }
  // The chooser answers the next pick with the file again.
  void pick_again() { std::ofstream(dialogs_ / "answers") << picked_.string() << "\n"; }
  // Starts the import and waits until the chooser has answered: the import runs then.
  void start() {
    importer_ = std::thread([this] {
      answer_ = app_->bridge().invoke_text("add_document", Json::object(), "main", 120s);
      answered_ = true;
    });
    ASSERT_TRUE(tavlo::test::eventually([&] {
      return fs::exists(dialogs_ / "requests.jsonl") && tavlo::test::read_text_file(dialogs_ / "answers").empty();
    }));
  }
  // Whether the import has answered yet.
  bool answered() const { return answered_; }
  // The import's answer, once it came.
  std::string answer() {
    if (importer_.joinable()) importer_.join();
    return answer_;
  }
  // The old instance said the document was imported, so the new one has it.
  void expect_kept_by(const BridgeAddress& next) {
    const std::string imported = answer();
    EXPECT_EQ(imported.rfind(R"(ok {"outcome":"Success","value":{"id":0,"name":")" + name_ + "\"", 0), 0u) << imported;
    const std::string listed = next.invoke_text("get_documents");
    EXPECT_NE(listed.find(R"("name":")" + name_ + "\""), std::string::npos) << listed;
    EXPECT_EQ(next.invoke_text("get_storage_issues"), "ok []");
  }

 private:
  const tavlo::test::TempDir tmp_;
  const std::string name_;
  const fs::path dialogs_ = tmp_.path() / "dialogs", picked_ = tmp_.path() / (name_ + ".pdf");
  std::optional<HeadlessTavlo> app_;
  std::thread importer_;
  std::string answer_;
  std::atomic<bool> answered_{false};
};

TEST_F(QuitAndRestart, ADocumentImportedWhileTheAppRestartsIsInTheNewInstance) {
  // Large enough that the import is still reading and sealing when the restart comes.
  ImportUnderWay import("Contract", 16);
  HeadlessTavlo& app = import.app();
  ASSERT_TRUE(app.started()) << app.standard_error();
  BridgeTraffic traffic(app.bridge(), 4);
  ASSERT_NO_FATAL_FAILURE(import.start());
  EXPECT_EQ(app.bridge().invoke_text("restart_app"), "ok null");
  const auto next = follow_restart(app);
  (void)import.answer();
  traffic.stop();
  ASSERT_TRUE(next) << app.standard_error();

  // And the next document gets an id of its own instead of taking this one's.
  import.expect_kept_by(next->bridge);
  import.pick_again();
  EXPECT_EQ(next->bridge.invoke_text("add_document", Json::object(), "main", 60s)
                .rfind(R"(ok {"outcome":"Success","value":{"id":1,)", 0),
            0u);
  EXPECT_EQ(end_adopted(next->pid), 0) << app.standard_error();
}

// An import is bounded work (a picked file has at most 256 MiB), so a quit finishes it instead
// of cutting it when the few seconds it gives the running commands are up: on a busy machine a
// large import took longer than those. Here the thread doing the import is held where it is
// (a ptrace stop of that one thread) while it reads the picked file, however fast the machine,
// and let go only once the quit has found it under way when those seconds ran out.
TEST_F(QuitAndRestart, AnImportStillRunningWhenTheQuitsTimeForCommandsIsUpIsFinishedAndKept) {
  constexpr unsigned kMebibytes = 100;
  ImportUnderWay import("Scan", kMebibytes);
  HeadlessTavlo& app = import.app();
  ASSERT_TRUE(app.started()) << app.standard_error();
  const pid_t old = app.process().pid();
  ASSERT_GT(old, 0);
  const tavlo::test::ThreadIoSince io(old);
  ASSERT_NO_FATAL_FAILURE(import.start());
  // The import's thread is the one reading the picked file: no other reads a mebibyte.
  const pid_t importer = io.thread_that_read(1u << 20, 30s);
  ASSERT_NE(importer, 0) << "no thread of the instance read the picked file";
  tavlo::test::HeldThread held(importer);
  ASSERT_TRUE(held.held()) << held.error();
  // Held before it wrote the document's sealed copy, which is at least as large as the file:
  // the import, and so its hold on the quit, is under way.
  ASSERT_LT(io.written_by(importer), std::uint64_t{kMebibytes} << 20) << "the import ended before the test could hold it";

  EXPECT_EQ(app.bridge().invoke_text("restart_app"), "ok null");
  const std::string under_way = "[kobu] an import is under way at quit; finishing it before quitting\n";
  const bool found = tavlo::test::eventually([&] { return app.standard_error().find(under_way) != std::string::npos; }, 30s);
  EXPECT_FALSE(import.answered());
  held.let_go();
  ASSERT_TRUE(found) << app.standard_error();
  const auto next = follow_restart(app, 25s);
  ASSERT_TRUE(next) << app.standard_error();
  import.expect_kept_by(next->bridge);
  const std::string said = app.standard_error();
  EXPECT_NE(said.find("[kobu] finished the imports under way before quitting\n"), std::string::npos) << said;
  EXPECT_EQ(end_adopted(next->pid), 0) << app.standard_error();
}

TEST_F(QuitAndRestart, ABulkRunThatTheRestartInterruptsIsCountedAndItsRowsKept) {
  const tavlo::test::TempDir tmp;
  HeadlessTavlo app(HeadlessTavlo::Options{tmp.path() / "app", {}, /*session_bus=*/true});
  ASSERT_TRUE(app.started()) << app.standard_error();
  // Each document is large enough that the run is still writing when the restart comes.
  const std::string content = "Dear {{who}},\n" + std::string(2u << 20, '.');
  ASSERT_EQ(app.bridge().invoke_text("add_template_from_text", {{"name", "Letter"}, {"content", content}}).rfind(
                R"(ok {"outcome":"Success","value":{"id":0,)", 0),
            0u);
  Json rows = Json::array();
  for (int i = 0; i < 500; ++i) rows.push_back(Json{{"who", "person " + std::to_string(i)}});
  const fs::path out = tmp.path() / "out";
  fs::create_directories(out);
  auto written = [&] {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(out))
      if (entry.path().extension() == ".txt" && entry.path().filename().string()[0] != '.') ++n;
    return n;
  };

  BridgeTraffic traffic(app.bridge(), 4);
  std::string answer;
  std::thread run([&] {
    answer = app.bridge().invoke_text("bulk_generate_from_template",
                                      {{"id", 0}, {"rows", rows}, {"filenamePattern", "{{who}}"}, {"destDir", out.string()}},
                                      "main", 120s);
  });
  ASSERT_TRUE(tavlo::test::eventually([&] { return written() >= 5; }));
  EXPECT_EQ(app.bridge().invoke_text("restart_app"), "ok null");
  const auto next = follow_restart(app);
  run.join();
  traffic.stop();
  ASSERT_TRUE(next) << app.standard_error();

  // The run stopped between two documents, short of its end, and said how far it got.
  const std::size_t files = written();
  EXPECT_LT(files, 500u) << "the quit waited for the whole run";
  const auto answered = tavlo::core::json::parse(answer.substr(answer.find(' ') + 1));
  ASSERT_TRUE(answered && answered->contains("succeeded")) << answer;
  EXPECT_EQ((*answered)["succeeded"].get<std::size_t>(), files);

  // Every document written is counted, and the run's rows are there for the next run.
  const auto stats = next->bridge.invoke("get_stats", Json{{"tzOffsetMinutes", 0}});
  ASSERT_TRUE(stats);
  EXPECT_EQ((*stats)["value"]["lifetime_documents_generated"].get<std::size_t>(), files) << stats->dump();
  const auto listed = next->bridge.invoke("get_templates");
  ASSERT_TRUE(listed && (*listed)["value"].is_array() && (*listed)["value"].size() == 1) << (listed ? listed->dump() : "");
  EXPECT_EQ((*listed)["value"][0]["last_bulk_rows"], rows);
  EXPECT_EQ(end_adopted(next->pid), 0) << app.standard_error();
}

// The processes of the local model worker started on `model`, from /proc: its second argument.
std::vector<pid_t> workers_on(const fs::path& model) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmdline = tavlo::test::read_text_file(entry.path() / "cmdline");
    const auto first = cmdline.find('\0');
    if (first == std::string::npos || !cmdline.substr(0, first).ends_with("tavlo-llm-worker")) continue;
    const std::string stat = tavlo::test::read_text_file(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || stat.substr(close + 2, 1) == "Z") continue;
    if (cmdline.substr(first + 1, model.string().size()) == model.string()) out.push_back(std::stoi(name));
  }
  return out;
}

// The local model worker is busy when the application restarts. What keeps it busy is its
// main thread, held where it is by the test (a ptrace stop of that one thread), as a long
// request holds it; nothing else of the worker is touched. The worker ends with the application
// that started it, so after the restart exactly one runs: the new instance's.
TEST_F(QuitAndRestart, AWorkerBusyAtARestartEndsWithItsApplication) {
  const tavlo::test::TempDir tmp;
  const fs::path root = tmp.path() / "app";
  const fs::path models = root / "home" / "Library" / "Application Support" / "Tavlo" / "models";
  fs::create_directories(models);
  auto written = tavlo::tools::write_scripted_model({{"hello", -1}}, models / "ggml-medium.bin");
  ASSERT_TRUE(written) << written.error();
  const fs::path model = models / "qwen3-0.6b-instruct-q4_k_m.gguf";
  ASSERT_EQ(tavlo::tools::llm_models::write_scripted_qwen3(model, "Hello."), "");
  const std::string closed = "http://127.0.0.1:9";
  HeadlessTavlo app(HeadlessTavlo::Options{root, {"https_proxy=" + closed, "HTTPS_PROXY=" + closed}, /*session_bus=*/true});
  ASSERT_TRUE(app.started()) << app.standard_error();
  // Ready, and warmed up: its main thread waits for the next request.
  std::vector<pid_t> before;
  ASSERT_TRUE(tavlo::test::eventually([&] {
    before = workers_on(model);
    return before.size() == 1 && app.standard_error().find("[tavlo-llm-worker] ready") != std::string::npos;
  }, 120s)) << "the worker never started\n" << app.standard_error();
  const pid_t busy = before[0];
  ASSERT_GT(busy, 0);
  tavlo::test::HeldThread held(busy);
  ASSERT_TRUE(held.held()) << held.error();

  EXPECT_EQ(app.bridge().invoke_text("restart_app"), "ok null");
  const auto next = follow_restart(app);
  ASSERT_TRUE(next) << app.standard_error();
  // The held worker is gone with its application; the new instance has its own.
  const bool ended = held.ended_within(30s);
  EXPECT_TRUE(ended) << "the worker of the old instance still runs";
  if (!ended) {
    ::kill(busy, SIGKILL);
    held.let_go();
  }
  std::vector<pid_t> after;
  EXPECT_TRUE(tavlo::test::eventually([&] {
    after = workers_on(model);
    return after.size() == 1 && after[0] != busy;
  }, 120s)) << after.size() << " workers\n" << app.standard_error();
  EXPECT_EQ(end_adopted(next->pid), 0) << app.standard_error();
  EXPECT_TRUE(tavlo::test::eventually([&] { return workers_on(model).empty(); }, 30s)) << "a worker outlived its application";
}

// A restart comes back in the mode it ran in: an instance started headless stays headless,
// also when the environment names a display it could open windows on.
TEST_F(QuitAndRestart, AHeadlessInstanceRestartsHeadlessWithADisplaySet) {
  tavlo::test::x11::Xvfb x;
  ASSERT_TRUE(x.ok()) << x.error();
  std::vector<std::string> display;
  for (const auto& e : x.env())
    if (e.starts_with("DISPLAY=") || e.starts_with("XAUTHORITY=")) display.push_back(e);
  HeadlessTavlo app(HeadlessTavlo::Options{std::nullopt, display, /*session_bus=*/true});
  ASSERT_TRUE(app.started()) << app.standard_error();
  EXPECT_EQ(app.bridge().invoke_text("restart_app"), "ok null");
  const auto next = follow_restart(app);
  ASSERT_TRUE(next) << app.standard_error();
  EXPECT_EQ(next->bridge.invoke_text("get_language").rfind("ok ", 0), 0u);
  // Both instances wrote to the same output: both said they run headless.
  const std::string said = app.standard_output();
  std::size_t headless = 0;
  for (auto at = said.find("Tavlo is running headless."); at != std::string::npos;
       at = said.find("Tavlo is running headless.", at + 1))
    ++headless;
  EXPECT_EQ(headless, 2u) << said << app.standard_error();
  EXPECT_EQ(said.find("Tavlo is running. Hub:"), std::string::npos) << said;
  EXPECT_EQ(end_adopted(next->pid), 0) << app.standard_error();
}

}  // namespace

int main(int argc, char** argv) { return tavlo::test::keyring::run_tests_with_private_keyring(argc, argv); }
