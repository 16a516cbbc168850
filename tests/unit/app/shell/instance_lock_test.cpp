// One data folder, one running Tavlo: the folder's lock as other processes meet it. The other
// instances are children of the test that claim the folder themselves; each is signalled only
// while the test knows it started it and has not reaped it.
#include "app/shell/instance_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/support/eventually.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace tavlo::app::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A child that claims `folder` (or, without one, holds nothing) and then waits: until it is
// signalled, or for `lifetime` when one is given. the signal that asks for the hub reaches it as a byte on a
// pipe.
class Other {
 public:
  Other(const std::optional<fs::path>& folder, InstanceMode mode, std::optional<std::chrono::milliseconds> lifetime = {}) {
    int ready[2], heard[2];
    if (::pipe(ready) != 0 || ::pipe(heard) != 0) return;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      ::close(heard[0]);
      static int heard_fd = -1;
      heard_fd = heard[1];
      ::signal(kShowHubSignal, [](int) { (void)!::write(heard_fd, "u", 1); });
      std::optional<FolderClaim> claim;
      if (folder) {
        auto claimed = claim_data_folder(*folder, std::nullopt, 0ms);
        if (!claimed || claimed->other) ::_exit(3);
        claimed->lock.record_mode(mode);
        claim.emplace(std::move(*claimed));
      }
      (void)!::write(ready[1], "r", 1);
      if (lifetime) ::usleep(static_cast<useconds_t>(lifetime->count() * 1000));
      else
        for (;;) ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(heard[1]);
    heard_ = heard[0];
    char byte = 0;
    if (pid > 0 && ::read(ready[0], &byte, 1) == 1) pid_ = pid;
    else if (pid > 0) reap(pid);
    ::close(ready[0]);
  }
  ~Other() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      reap(pid_);
    }
    if (heard_ >= 0) ::close(heard_);
  }
  Other(const Other&) = delete;
  Other& operator=(const Other&) = delete;

  // Its id once it runs (and holds the folder, when it was given one); 0 when it never got there.
  pid_t pid() const { return pid_; }
  // Whether it has ended, as its parent sees it, without reaping it.
  bool ended() const {
    siginfo_t info{};
    return pid_ > 0 && ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
  }
  // Ends it at once, as a crash or the user's kill -9 would.
  void kill() {
    ASSERT_GT(pid_, 0);
    ::kill(pid_, SIGKILL);
    reap(pid_);
    pid_ = -1;
  }
  // Whether it heard the signal that asks for the hub.
  bool heard_the_signal() const {
    return test::eventually([&] {
      char byte = 0;
      return ::read(heard_, &byte, 1) == 1;
    });
  }

 private:
  static void reap(pid_t pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  pid_t pid_ = -1;
  int heard_ = -1;
};

class InstanceLockTest : public ::testing::Test {
 protected:
  test::TempDir tmp_;
  const fs::path folder_ = tmp_.path() / "home" / "Library" / "Application Support" / "Tavlo";
};

TEST_F(InstanceLockTest, AStartFindsTheRunningInstanceAndCanAskItForItsHub) {
  Other running(folder_, InstanceMode::Windows);
  ASSERT_GT(running.pid(), 0);
  auto claim = claim_data_folder(folder_, std::nullopt, 60s);
  ASSERT_TRUE(claim) << claim.error();
  ASSERT_TRUE(claim->other);
  EXPECT_FALSE(claim->lock.held());
  EXPECT_EQ(claim->other->pid, running.pid());
  EXPECT_EQ(claim->other->mode, InstanceMode::Windows);
  EXPECT_TRUE(claim->lock.signal_holder(*claim->other, kShowHubSignal));
  EXPECT_TRUE(running.heard_the_signal());
  EXPECT_FALSE(running.ended()) << "the claim never waits for a running instance that it does not replace";

  // A headless holder says so.
  Other headless(tmp_.path() / "other folder", InstanceMode::Headless);
  auto elsewhere = claim_data_folder(tmp_.path() / "other folder", std::nullopt, 0ms);
  ASSERT_TRUE(elsewhere && elsewhere->other);
  EXPECT_EQ(elsewhere->other->mode, InstanceMode::Headless);
}

TEST_F(InstanceLockTest, AKilledInstanceLeavesNothingThatBlocksTheNextStart) {
  Other running(folder_, InstanceMode::Windows);
  ASSERT_GT(running.pid(), 0);
  const RunningInstance gone{running.pid(), InstanceMode::Windows};
  running.kill();

  auto claim = claim_data_folder(folder_, std::nullopt, 0ms);
  ASSERT_TRUE(claim) << claim.error();
  EXPECT_FALSE(claim->other);
  EXPECT_TRUE(claim->lock.held());
  EXPECT_EQ(test::read_text_file(folder_ / kInstanceLockFile), "") << "the killed instance's text is no mode of ours";
  claim->lock.record_mode(InstanceMode::Headless);
  EXPECT_EQ(test::read_text_file(folder_ / kInstanceLockFile), std::to_string(::getpid()) + " headless\n");
  EXPECT_EQ(fs::status(folder_).permissions() & fs::perms::all, fs::perms::owner_all);
  // The instance that was killed is no holder any more: nothing is sent to its old id.
  EXPECT_FALSE(claim->lock.signal_holder(gone, kShowHubSignal));
}

TEST_F(InstanceLockTest, ARelaunchWaitsForTheInstanceItReplacesAndForNoOtherProcess) {
  {
    // The replaced instance lets the folder go a moment later: the relaunch takes it then.
    Other quitting(folder_, InstanceMode::Windows, 300ms);
    ASSERT_GT(quitting.pid(), 0);
    auto claim = claim_data_folder(folder_, quitting.pid(), 60s);
    ASSERT_TRUE(claim) << claim.error();
    EXPECT_FALSE(claim->other);
    EXPECT_TRUE(claim->lock.held());
    EXPECT_TRUE(quitting.ended());
  }
  {
    // One that never ends is given up at the limit.
    Other stuck(folder_, InstanceMode::Windows);
    ASSERT_GT(stuck.pid(), 0);
    auto claim = claim_data_folder(folder_, stuck.pid(), 200ms);
    ASSERT_TRUE(claim && claim->other);
    EXPECT_EQ(claim->other->pid, stuck.pid());
  }
  {
    // A live process that is no Tavlo of this folder (an id the system reused, or a variable
    // left in an environment) is not waited for: the folder is free, so it is taken at once.
    Other stranger(std::nullopt, InstanceMode::Headless);
    ASSERT_GT(stranger.pid(), 0);
    auto claim = claim_data_folder(folder_, stranger.pid(), 60s);
    ASSERT_TRUE(claim) << claim.error();
    EXPECT_FALSE(claim->other);
    EXPECT_FALSE(stranger.ended());
  }
  {
    // Nor is the folder's holder taken for the replaced one when another process is named.
    Other running(folder_, InstanceMode::Windows);
    Other stranger(std::nullopt, InstanceMode::Headless);
    ASSERT_GT(running.pid(), 0);
    ASSERT_GT(stranger.pid(), 0);
    auto claim = claim_data_folder(folder_, stranger.pid(), 60s);
    ASSERT_TRUE(claim && claim->other);
    EXPECT_EQ(claim->other->pid, running.pid());
    EXPECT_FALSE(running.ended());
  }
}

TEST_F(InstanceLockTest, AFolderThatCannotHoldTheLockFileIsAnError) {
  std::ofstream(tmp_.path() / "file") << "not a folder";
  auto claim = claim_data_folder(tmp_.path() / "file" / "Tavlo", std::nullopt, 0ms);
  ASSERT_FALSE(claim);
  EXPECT_NE(claim.error().find("data folder"), std::string::npos) << claim.error();
}

}  // namespace
}  // namespace tavlo::app::shell
