// One data folder, one running Tavlo: the real `tavlo --headless` started again on a profile it
// already runs on, at the same moment as another start, and after a kill. A second start never
// serves beside the first, says which process runs, and ends with a failure; the instance that
// runs keeps every task it acknowledged. On the private keyring of this program's main(), so
// that the stores are really sealed and read again.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/instance_lock.h"
#include "core/json/json.h"
#include "core/storage/key_resolution.h"
#include "platform/linux/secret_service_key_store.h"
#include "tests/support/eventually.h"
#include "tests/support/files.h"
#include "tests/support/held_thread.h"
#include "tests/support/namespaces.h"
#include "tests/support/private_keyring.h"
#include "tests/support/tavlo_process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavlo::core::json::Json;
using tavlo::test::BridgeAddress;
using tavlo::test::ChildProcess;
using tavlo::test::HeadlessTavlo;

HeadlessTavlo::Options on(const fs::path& root) { return HeadlessTavlo::Options{root, {}, /*session_bus=*/true}; }

std::vector<std::string> task_texts(const BridgeAddress& bridge) {
  std::vector<std::string> out;
  const auto listed = bridge.invoke("get_tasks");
  if (listed && (*listed)["value"].is_array())
    for (const auto& t : (*listed)["value"]) out.push_back(t["text"].get<std::string>());
  std::sort(out.begin(), out.end());
  return out;
}

void add_tasks(const BridgeAddress& bridge, const std::string& prefix, std::vector<std::string>& acknowledged) {
  for (int i = 0; i < 3; ++i) {
    const std::string text = prefix + " " + std::to_string(i);
    const auto reply = bridge.invoke("add_task", Json{{"text", text}});
    ASSERT_TRUE(reply && (*reply)["status"] == "ok") << (reply ? reply->dump() : "no answer");
    acknowledged.push_back(text);
  }
}

// A `tavlo --headless` of the test's own in `root` with `env`, its output there under `name`.
struct Start {
  ChildProcess process;
  fs::path err;
  Start(const fs::path& root, const std::vector<std::string>& env, const std::string& name)
      : err(root / (name + ".err")) {
    EXPECT_TRUE(process.start({TAVLO_EXE, "--headless"}, env, root / (name + ".out"), err));
  }
  std::string error_output() const { return tavlo::test::read_text_file(err); }
};

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    tavlo::platform::SecretServiceKeyStore keys;
    ASSERT_TRUE(keys.delete_secret(tavlo::core::storage::kKeyService, tavlo::core::storage::kKeyAccount));
  }
  const tavlo::test::TempDir tmp_;
};

TEST_F(SingleInstance, ASecondStartSaysWhichTavloRunsAndTheFirstKeepsEverythingItAcknowledged) {
  std::vector<std::string> acknowledged;
  {
    HeadlessTavlo first(on(tmp_.path() / "app"));
    ASSERT_TRUE(first.started()) << first.standard_error();
    ASSERT_NO_FATAL_FAILURE(add_tasks(first.bridge(), "before", acknowledged));

    Start second(first.root(), first.environment(), "second");
    const auto status = second.process.wait(30s);
    ASSERT_TRUE(status) << "the second start still runs\n" << second.error_output();
    EXPECT_EQ(ChildProcess::exit_code(*status), 1);
    EXPECT_NE(second.error_output().find("Tavlo is already running headless on this data folder (process " +
                                         std::to_string(first.process().pid()) + ")"),
              std::string::npos)
        << second.error_output();
    // The first instance's bridge is still the one published, and it goes on as before.
    EXPECT_EQ(BridgeAddress::wait_for(first.root() / "run", 5s)->token, first.bridge().token);
    ASSERT_NO_FATAL_FAILURE(add_tasks(first.bridge(), "after", acknowledged));
    EXPECT_EQ(first.end(), 0) << first.standard_error();
  }
  HeadlessTavlo again(on(tmp_.path() / "app"));
  ASSERT_TRUE(again.started()) << again.standard_error();
  std::sort(acknowledged.begin(), acknowledged.end());
  EXPECT_EQ(task_texts(again.bridge()), acknowledged);
  EXPECT_EQ(again.bridge().invoke_text("get_storage_issues"), "ok []");
  EXPECT_EQ(again.end(), 0);
}

TEST_F(SingleInstance, TwoStartsAtTheSameMomentLeaveOneThatKeepsWhatItAcknowledged) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const fs::path root = tmp_.path() / ("round" + std::to_string(round));
    const auto env = HeadlessTavlo::environment_for(root, on(root));
    Start a(root, env, "a"), b(root, env, "b");
    const auto address = BridgeAddress::wait_for(root / "run", 60s);
    ASSERT_TRUE(address);
    // One of the two ends, saying which one runs; the other serves.
    Start* left = nullptr;
    ASSERT_TRUE(tavlo::test::eventually([&] {
      left = !a.process.running() ? &a : !b.process.running() ? &b : nullptr;
      return left != nullptr;
    }, 60s)) << "both starts still run";
    ChildProcess& runs = (left == &a ? b : a).process;
    EXPECT_TRUE(runs.running());
    EXPECT_EQ(ChildProcess::exit_code(*left->process.wait(0ms)), 1);
    const std::string said = left->error_output();
    EXPECT_NE(said.find("(process " + std::to_string(runs.pid()) + ")"), std::string::npos) << said;

    std::vector<std::string> acknowledged;
    ASSERT_NO_FATAL_FAILURE(add_tasks(*address, "round", acknowledged));
    EXPECT_EQ(runs.terminate(30s), 0);
    HeadlessTavlo after(on(root));
    ASSERT_TRUE(after.started()) << after.standard_error();
    EXPECT_EQ(task_texts(after.bridge()), acknowledged);
    EXPECT_EQ(after.end(), 0);
  }
}

TEST_F(SingleInstance, AKilledInstanceNeverStopsTheNextStart) {
  std::vector<std::string> acknowledged;
  {
    HeadlessTavlo killed(on(tmp_.path() / "app"));
    ASSERT_TRUE(killed.started()) << killed.standard_error();
    ASSERT_NO_FATAL_FAILURE(add_tasks(killed.bridge(), "kept", acknowledged));
    const pid_t pid = killed.process().pid();
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(killed.process().wait(30s));
  }
  HeadlessTavlo next(on(tmp_.path() / "app"));
  ASSERT_TRUE(next.started()) << next.standard_error();
  EXPECT_EQ(task_texts(next.bridge()), acknowledged);
  EXPECT_EQ(next.end(), 0);
}

// A start in a PID namespace of its own (a container that shares the home folder), like one on
// another host of a network home, cannot learn which process holds the folder; it still never
// serves beside it.
TEST_F(SingleInstance, AStartThatCannotSeeTheRunningInstanceDoesNotServeBesideIt) {
  // Without the right to make one, in a user namespace of its own as well.
  const bool as_root = ::geteuid() == 0;
  if (const auto why = tavlo::test::namespaces_refused(as_root ? CLONE_NEWPID : CLONE_NEWUSER | CLONE_NEWPID))
    GTEST_SKIP() << *why;
  HeadlessTavlo first(on(tmp_.path() / "app"));
  ASSERT_TRUE(first.started()) << first.standard_error();
  std::vector<std::string> acknowledged;
  ASSERT_NO_FATAL_FAILURE(add_tasks(first.bridge(), "before", acknowledged));

  std::vector<std::string> argv{"/usr/bin/unshare", "--pid", "--fork", TAVLO_EXE, "--headless"};
  if (!as_root) argv.insert(argv.begin() + 1, {"--user", "--map-root-user"});
  ChildProcess contained;
  const fs::path out = first.root() / "contained.out", err = first.root() / "contained.err";
  ASSERT_TRUE(contained.start(argv, first.environment(), out, err));
  const auto status = contained.wait(30s);
  ASSERT_TRUE(status) << "the start in the other namespace still runs\n" << tavlo::test::read_text_file(err);
  EXPECT_EQ(ChildProcess::exit_code(*status), 1) << tavlo::test::read_text_file(err);
  EXPECT_NE(tavlo::test::read_text_file(err).find(
                "Tavlo is already running on this data folder from a process this start cannot see (on another "
                "machine or in another container); not starting beside it"),
            std::string::npos)
      << tavlo::test::read_text_file(err);
  EXPECT_EQ(BridgeAddress::wait_for(first.root() / "run", 5s)->token, first.bridge().token);
  ASSERT_NO_FATAL_FAILURE(add_tasks(first.bridge(), "after", acknowledged));
  std::sort(acknowledged.begin(), acknowledged.end());
  EXPECT_EQ(task_texts(first.bridge()), acknowledged);
  EXPECT_EQ(first.end(), 0) << first.standard_error();
}

// A start that fails once it holds the data folder (here, its bridge file cannot be written)
// says why and ends with status 1, as a quit ends: the folder stays its own to the very end
// of the process, so a start waiting on the folder never reads a store beside one still
// tearing down. The next start serves as usual.
TEST_F(SingleInstance, AStartThatFailsAfterTakingTheFolderHoldsItUntilItHasEnded) {
  const fs::path root = tmp_.path() / "app";
  const auto env = HeadlessTavlo::environment_for(root, on(root));
  // A folder where the bridge file goes: no file can be written in its place.
  const fs::path bridge_file = root / "run" / "tavlo" / "bridge.json";
  fs::create_directories(bridge_file);
  Start failing(root, env, "failing");
  const pid_t pid = failing.process.pid();
  ASSERT_GT(pid, 0);
  {
    tavlo::test::HeldAtItsEnd end(pid);
    ASSERT_EQ(end.error(), "");
    ASSERT_TRUE(end.ended_within(120s)) << end.error() << "\n" << failing.error_output();
    auto folder = tavlo::app::shell::InstanceLock::open(root / "home/Library/Application Support/Tavlo");
    ASSERT_TRUE(folder) << folder.error();
    const auto holder = folder->holder();
    EXPECT_EQ(holder ? holder->pid : 0, pid) << "the failed start let go of its data folder before its end";
  }
  const auto status = failing.process.wait(30s);
  ASSERT_TRUE(status) << "the failed start did not end";
  EXPECT_EQ(ChildProcess::exit_code(*status), 1);
  EXPECT_NE(failing.error_output().find("[kobu] cannot write " + bridge_file.string() + ": "), std::string::npos)
      << failing.error_output();

  fs::remove(bridge_file);
  HeadlessTavlo next(on(root));
  ASSERT_TRUE(next.started()) << next.standard_error();
  EXPECT_EQ(next.end(), 0);
}

// A start whose environment names a live process as the one it replaces (an id the system gave
// to another program since, or the variable left in an environment) does not wait on it: this
// test's own process is no Tavlo of the folder, and the start serves well within its bridge
// time-out, which is shorter than the wait for a real predecessor.
TEST_F(SingleInstance, AStartNeverWaitsOnAProcessThatIsNoTavloOfItsFolder) {
  HeadlessTavlo app(HeadlessTavlo::Options{tmp_.path() / "app", {"TAVLO_REPLACES_PID=" + std::to_string(::getpid())},
                                           /*session_bus=*/true, 30s});
  ASSERT_TRUE(app.started()) << app.standard_error();
  EXPECT_EQ(app.end(), 0);
}

}  // namespace

int main(int argc, char** argv) { return tavlo::test::keyring::run_tests_with_private_keyring(argc, argv); }
