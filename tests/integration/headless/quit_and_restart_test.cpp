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
#include "tests/support/private_keyring.h"
#include "tests/support/tavlo_process.h"
#include "tests/support/temp_dir.h"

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
  std::optional<Relaunched> follow_restart(HeadlessTavlo& old) {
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
        kQuitBound);
    EXPECT_TRUE(ended) << "the old instance was still running " << kQuitBound.count() << " s after the restart";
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

TEST_F(QuitAndRestart, ADocumentImportedWhileTheAppRestartsIsInTheNewInstance) {
  const tavlo::test::TempDir tmp;
  const fs::path dialogs = tmp.path() / "dialogs";
  fs::create_directories(dialogs);
  // Large enough that the import is still reading and sealing when the restart comes.
  const fs::path picked = tmp.path() / "Contract.pdf";
  {
    std::ofstream out(picked, std::ios::binary);
    out << "%PDF-1.4\n" << std::string(16u << 20, 'x');
  }
  std::ofstream(dialogs / "answers") << picked.string() << "\n";

  HeadlessTavlo app(HeadlessTavlo::Options{tmp.path() / "app", {"TAVLO_TEST_DIALOG_FOLDER=" + dialogs.string()},
                                           /*session_bus=*/true});
  ASSERT_TRUE(app.started()) << app.standard_error();
  BridgeTraffic traffic(app.bridge(), 4);
  std::string imported;
  std::thread importer([&] { imported = app.bridge().invoke_text("add_document", Json::object(), "main", 60s); });
  // The chooser has answered: the import runs now.
  ASSERT_TRUE(tavlo::test::eventually([&] { return fs::exists(dialogs / "requests.jsonl"); }));
  EXPECT_EQ(app.bridge().invoke_text("restart_app"), "ok null");
  const auto next = follow_restart(app);
  importer.join();
  traffic.stop();
  ASSERT_TRUE(next) << app.standard_error();

  // The old instance said it was done, so the new one has it, and the next document gets an
  // id of its own instead of taking this one's.
  EXPECT_EQ(imported.rfind(R"(ok {"outcome":"Success","value":{"id":0,"name":"Contract")", 0), 0u) << imported;
  const std::string listed = next->bridge.invoke_text("get_documents");
  EXPECT_NE(listed.find(R"("name":"Contract")"), std::string::npos) << listed;
  EXPECT_EQ(next->bridge.invoke_text("get_storage_issues"), "ok []");
  std::ofstream(dialogs / "answers") << picked.string() << "\n";
  EXPECT_EQ(next->bridge.invoke_text("add_document", Json::object(), "main", 60s)
                .rfind(R"(ok {"outcome":"Success","value":{"id":1,)", 0),
            0u);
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

}  // namespace

int main(int argc, char** argv) { return tavlo::test::keyring::run_tests_with_private_keyring(argc, argv); }
