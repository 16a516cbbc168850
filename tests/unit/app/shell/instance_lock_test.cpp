// One data folder, one running Tavlo: the folder's lock as other processes meet it. The other
// instances are children of the test that claim the folder themselves and behave as a running
// Tavlo does (taking a request for the hub, quitting); each is signalled only while the test
// knows it started it and has not reaped it. Starts that must run where the kernel cannot lock
// or cannot name the holder run in a child of their own: one whose record locks the kernel
// refuses, or whose questions about who holds a lock it refuses (a seccomp filter), one in a
// PID namespace of its own.
#include "app/shell/instance_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/eventually.h"
#include "tests/support/files.h"
#include "tests/support/namespaces.h"
#include "tests/support/temp_dir.h"

namespace tavlo::app::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// How a child holder behaves.
struct Behaviour {
  // None: it claims nothing (a process that is no Tavlo of the folder).
  std::optional<fs::path> folder;
  InstanceMode mode = InstanceMode::Windows;
  // How long it says nothing of its mode (it is still starting).
  std::chrono::milliseconds starting_for = 0ms;
  // Its quit begins at once, or when a request for the hub arrives (it takes none then).
  bool quitting = false;
  bool quits_when_asked = false;
  // How long a quit takes; none: it never ends.
  std::optional<std::chrono::milliseconds> quit_takes;
  // How long it lives at all; none: until it is killed.
  std::optional<std::chrono::milliseconds> lifetime;
};

// A child that claims a folder and runs there as `Behaviour` says. It hears the request for the
// hub as a running Tavlo does, on a thread of its own here through sigtimedwait, and tells the
// test of each request on a pipe.
class Other {
 public:
  explicit Other(Behaviour b) {
    int ready[2], heard[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(heard, O_CLOEXEC) != 0) return;
    sigset_t hub;
    sigemptyset(&hub);
    sigaddset(&hub, kShowHubSignal);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      ::close(heard[0]);
      ::sigprocmask(SIG_BLOCK, &hub, nullptr);
      run(b, hub, ready[1], heard[1]);
    }
    ::close(ready[1]);
    ::close(heard[1]);
    heard_ = heard[0];
    ::fcntl(heard_, F_SETFL, O_NONBLOCK);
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
  // Stops it as SIGSTOP does (a debugger, a hung machine), and lets it go on.
  void stop() {
    ASSERT_GT(pid_, 0);
    ::kill(pid_, SIGSTOP);
  }
  void go_on() {
    ASSERT_GT(pid_, 0);
    ::kill(pid_, SIGCONT);
  }
  // Whether it heard the request for the hub, waiting a bounded moment for it.
  bool heard_the_request(std::chrono::milliseconds within = 20s) const {
    return test::eventually([&] {
      char byte = 0;
      return ::read(heard_, &byte, 1) == 1;
    }, within);
  }

 private:
  [[noreturn]] static void run(const Behaviour& b, const sigset_t& hub, int ready, int heard) {
    std::optional<FolderClaim> claim;
    if (b.folder) {
      auto claimed = claim_data_folder(*b.folder, std::nullopt, 0ms);
      if (claimed.unguarded || claimed.other) ::_exit(3);
      claim.emplace(std::move(claimed));
    }
    const auto born = Clock::now();
    std::optional<Clock::time_point> quit_began;
    bool said_mode = false;
    const auto say = [&] {
      if (!claim) return;
      if (quit_began) claim->lock.record_quitting();
      else if (!said_mode && Clock::now() - born >= b.starting_for) {
        claim->lock.record_mode(b.mode);
        said_mode = true;
      }
    };
    if (b.quitting) quit_began = born;
    say();
    (void)!::write(ready, "r", 1);
    for (;;) {
      const auto now = Clock::now();
      if (b.lifetime && now - born >= *b.lifetime) ::_exit(0);
      if (quit_began && b.quit_takes && now - *quit_began >= *b.quit_takes) ::_exit(0);
      say();
      const timespec slice{0, 10'000'000};
      if (::sigtimedwait(&hub, nullptr, &slice) != kShowHubSignal) continue;
      (void)!::write(heard, "u", 1);
      if (!claim || quit_began || !said_mode) continue;
      if (b.quits_when_asked) {
        quit_began = Clock::now();
        say();
      } else {
        claim->lock.record_hub_request_taken();
      }
    }
  }

  pid_t pid_ = -1;
  int heard_ = -1;
};

// Runs `body` in a child of its own (after `setup` there, which says whether it could) and
// gives back what it returned; none when the setup failed or the child did not answer in time.
std::optional<std::string> in_a_child(const std::function<bool()>& setup, const std::function<std::string()>& body,
                                      std::chrono::milliseconds within = 60s) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    if (!setup()) ::_exit(2);
    const std::string said = body();
    (void)!::write(out[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string said;
  bool ended = false;
  const auto until = Clock::now() + within;
  while (pid > 0 && !ended && Clock::now() < until) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n > 0) said.append(buffer, static_cast<std::size_t>(n));
    else ended = n == 0;
  }
  ::close(out[0]);
  if (pid > 0) {
    if (!ended) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  }
  return said;
}

// The kernel answers this process's fcntl `commands` with ENOLCK from now on, as a file
// system's lock manager can.
bool refuse_fcntl(std::initializer_list<unsigned> commands) {
  const auto n = static_cast<unsigned char>(commands.size());
  std::vector<sock_filter> filter{
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      // Any other call goes straight to the last but one statement.
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fcntl, 0, static_cast<unsigned char>(n + 1)),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
  };
  unsigned char i = 0;
  for (const unsigned command : commands) filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, command, n - i++, 0));
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOLCK & SECCOMP_RET_DATA)));
  sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A file system without record locks: every F_SETLK and F_GETLK fails.
bool refuse_record_locks() { return refuse_fcntl({F_SETLK, F_GETLK}); }

// A lock manager that locks, but will not say who holds a lock: every F_GETLK fails.
bool refuse_asking_who_holds_a_lock() { return refuse_fcntl({F_GETLK}); }

// Moves this process's children into a PID namespace of their own, where no process outside
// has an id; without the right to, in a user namespace of their own as well.
bool children_in_a_pid_namespace_of_their_own() {
  return ::unshare(CLONE_NEWPID) == 0 || ::unshare(CLONE_NEWUSER | CLONE_NEWPID) == 0;
}

// Whether a claim that began at `since` answered well before `limit`, which it waits for only
// for the instance it replaces.
bool answered_at_once(Clock::time_point since, std::chrono::milliseconds limit) {
  return Clock::now() - since < limit / 2;
}

const char* meeting_name(Meeting m) {
  switch (m) {
    case Meeting::Started: return "Started";
    case Meeting::HubShown: return "HubShown";
    case Meeting::Running: return "Running";
    case Meeting::Unseen: return "Unseen";
    case Meeting::NotAnswering: return "NotAnswering";
    case Meeting::StillQuitting: return "StillQuitting";
  }
  return "?";
}

class InstanceLockTest : public ::testing::Test {
 protected:
  // A start with windows (or without) on the folder that `other` holds, within short limits.
  MeetingOutcome meet(bool wants_windows, MeetingLimits limits = {20s, 20s, 20s}) {
    auto claim = claim_data_folder(folder_, std::nullopt, 0ms);
    EXPECT_FALSE(claim.unguarded) << *claim.unguarded;
    if (!claim.other) {
      ADD_FAILURE() << "nobody held the folder";
      return {};
    }
    waits_for_quit_.clear();
    auto met = meet_running_instance(claim.lock, *claim.other, wants_windows, limits,
                                     [&](const RunningInstance& other) { waits_for_quit_.push_back(other.pid); });
    EXPECT_EQ(claim.lock.held(), met.meeting == Meeting::Started);
    return met;
  }

  test::TempDir tmp_;
  const fs::path folder_ = tmp_.path() / "home" / "Library" / "Application Support" / "Tavlo";
  std::vector<pid_t> waits_for_quit_;
};

TEST_F(InstanceLockTest, AStartFindsTheRunningInstanceAndHowItRuns) {
  Other running(Behaviour{.folder = folder_});
  ASSERT_GT(running.pid(), 0);
  const auto asked = Clock::now();
  auto claim = claim_data_folder(folder_, std::nullopt, 120s);
  EXPECT_TRUE(answered_at_once(asked, 120s)) << "the claim waited for a running instance that it does not replace";
  EXPECT_FALSE(claim.unguarded);
  ASSERT_TRUE(claim.other);
  EXPECT_FALSE(claim.lock.held());
  EXPECT_EQ(claim.other->pid, running.pid());
  EXPECT_EQ(claim.other->mode, InstanceMode::Windows);
  EXPECT_FALSE(claim.other->quitting);

  // A headless holder says so.
  Other headless(Behaviour{.folder = tmp_.path() / "other folder", .mode = InstanceMode::Headless});
  auto elsewhere = claim_data_folder(tmp_.path() / "other folder", std::nullopt, 0ms);
  ASSERT_TRUE(elsewhere.other);
  EXPECT_EQ(elsewhere.other->mode, InstanceMode::Headless);
}

// What a second start does about the instance it finds, as each of them runs.
TEST_F(InstanceLockTest, ASecondStartMeetsTheRunningInstanceAsItRuns) {
  struct Case {
    const char* name;
    Behaviour behaviour;
    bool wants_windows;
    Meeting meeting;
    bool heard;            // whether the holder got the request for its hub
    bool waited_for_quit;  // whether the start said it waits for a quit
  };
  const Case cases[] = {
      {"with windows: its hub is brought to the front", {.folder = folder_}, true, Meeting::HubShown, true, false},
      {"still starting, then with windows", {.folder = folder_, .starting_for = 300ms}, true, Meeting::HubShown, true,
       false},
      {"headless, asked by a start with windows", {.folder = folder_, .mode = InstanceMode::Headless}, true,
       Meeting::Running, false, false},
      {"with windows, met by a headless start", {.folder = folder_}, false, Meeting::Running, false, false},
      {"quitting: the start waits and takes the folder",
       {.folder = folder_, .quitting = true, .quit_takes = 400ms}, true, Meeting::Started, false, true},
      {"quitting, met by a headless start", {.folder = folder_, .quitting = true, .quit_takes = 400ms}, false,
       Meeting::Started, false, true},
      {"its quit begins as the request arrives",
       {.folder = folder_, .quits_when_asked = true, .quit_takes = 400ms}, true, Meeting::Started, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Other running(c.behaviour);
    ASSERT_GT(running.pid(), 0);
    const auto met = meet(c.wants_windows);
    EXPECT_STREQ(meeting_name(met.meeting), meeting_name(c.meeting));
    EXPECT_EQ(met.other.pid, running.pid());
    EXPECT_EQ(running.heard_the_request(c.heard ? 20s : 100ms), c.heard);
    EXPECT_EQ(waits_for_quit_, c.waited_for_quit ? std::vector<pid_t>{running.pid()} : std::vector<pid_t>{});
    if (c.meeting == Meeting::Started) {
      EXPECT_TRUE(running.ended()) << "the folder was taken before it let go";
    }
  }
}

// A holder that does not take the request (stopped, hung) or whose quit does not end is never
// answered as done; each wait ends at its limit.
TEST_F(InstanceLockTest, AHolderThatDoesNotAnswerOrDoesNotEndIsNeverTakenForDone) {
  {
    Other stopped(Behaviour{.folder = folder_});
    ASSERT_GT(stopped.pid(), 0);
    stopped.stop();
    const auto met = meet(true, {20s, 300ms, 20s});
    EXPECT_STREQ(meeting_name(met.meeting), "NotAnswering");
    EXPECT_EQ(met.other.pid, stopped.pid());
    // The request waits for it, as a signal does.
    stopped.go_on();
    EXPECT_TRUE(stopped.heard_the_request());
  }
  {
    Other quitting(Behaviour{.folder = folder_, .quitting = true});
    ASSERT_GT(quitting.pid(), 0);
    const auto met = meet(true, {20s, 20s, 300ms});
    EXPECT_STREQ(meeting_name(met.meeting), "StillQuitting");
    EXPECT_EQ(met.other.pid, quitting.pid());
    EXPECT_EQ(waits_for_quit_, std::vector<pid_t>{quitting.pid()});
  }
  {
    // One that never says how it runs is not asked, and a start with windows ends at the limit.
    Other starting(Behaviour{.folder = folder_, .starting_for = 3600s});
    ASSERT_GT(starting.pid(), 0);
    const auto met = meet(true, {300ms, 20s, 20s});
    EXPECT_STREQ(meeting_name(met.meeting), "Running");
    EXPECT_FALSE(met.other.mode);
    EXPECT_FALSE(starting.heard_the_request(100ms));
  }
}

// A holder in another PID namespace (a container sharing the home folder), as on another host
// of a network home, has no id the start can see; the folder is held all the same.
TEST_F(InstanceLockTest, AHolderTheStartCannotSeeStillHoldsTheFolder) {
  // The start below makes one as the other does, when it has the right to, and else within a
  // user namespace of its own.
  if (test::namespaces_refused(CLONE_NEWPID)) {
    if (const auto why = test::namespaces_refused(CLONE_NEWUSER | CLONE_NEWPID)) GTEST_SKIP() << *why;
  }
  Other running(Behaviour{.folder = folder_});
  ASSERT_GT(running.pid(), 0);
  const auto said = in_a_child(children_in_a_pid_namespace_of_their_own, [&] {
    // The first child in the new namespace; its answer comes back through the parent.
    return in_a_child([] { return true; }, [&]() -> std::string {
      auto claim = claim_data_folder(folder_, std::nullopt, 0ms);
      if (claim.unguarded) return "unguarded: " + *claim.unguarded;
      if (!claim.other) return std::string("took the folder");
      const auto met = meet_running_instance(claim.lock, *claim.other, true, {}, nullptr);
      return "pid " + std::to_string(claim.other->pid) + ", " + meeting_name(met.meeting) +
             (claim.lock.held() ? ", held" : "") + (::getpid() == 1 ? ", as process 1" : "");
    }).value_or("no answer");
  });
  ASSERT_TRUE(said) << "no PID namespace could be made";
  EXPECT_EQ(*said, "pid 0, Unseen, as process 1");
  EXPECT_FALSE(running.heard_the_request(100ms));
  // The folder is still the running instance's, its text as it wrote it.
  EXPECT_EQ(test::read_text_file(folder_ / kInstanceLockFile), std::to_string(running.pid()) + " windows 0\n");
}

// A lock manager that takes locks but will not say who holds one (a network file system's can
// answer ENOLCK): the folder the kernel says is locked is held, by a process this start cannot
// see, and the start never serves beside it.
TEST_F(InstanceLockTest, AHolderTheKernelWillNotNameStillHoldsTheFolder) {
  const auto claim_without_asking = [&](std::optional<pid_t> replaced, std::chrono::milliseconds limit) {
    return in_a_child(refuse_asking_who_holds_a_lock, [&]() -> std::string {
      auto claim = claim_data_folder(folder_, replaced, limit);
      if (claim.unguarded) return "unguarded: " + *claim.unguarded;
      if (!claim.other) return claim.lock.held() ? "took the folder" : "neither held nor taken";
      std::string said = "held by process " + std::to_string(claim.other->pid);
      if (!claim.other->seen())
        said += std::string(", ") + meeting_name(meet_running_instance(claim.lock, *claim.other, true, {}, nullptr).meeting);
      return said;
    });
  };
  {
    Other running(Behaviour{.folder = folder_});
    ASSERT_GT(running.pid(), 0);
    EXPECT_EQ(claim_without_asking(std::nullopt, 0ms), "held by process 0, Unseen");
    EXPECT_FALSE(running.heard_the_request(100ms));
    EXPECT_EQ(test::read_text_file(folder_ / kInstanceLockFile), std::to_string(running.pid()) + " windows 0\n");
  }
  {
    // The holder may be the instance a relaunch replaces: once that has ended, the relaunch
    // takes the folder.
    Other replaced(Behaviour{.folder = folder_, .quitting = true, .quit_takes = 400ms});
    ASSERT_GT(replaced.pid(), 0);
    EXPECT_EQ(claim_without_asking(replaced.pid(), 60s), "took the folder");
    EXPECT_TRUE(replaced.ended()) << "the folder was taken before it let go";
  }
  {
    // One that never ends is given up at the limit, and named.
    Other stuck(Behaviour{.folder = folder_, .quitting = true});
    ASSERT_GT(stuck.pid(), 0);
    EXPECT_EQ(claim_without_asking(stuck.pid(), 200ms), "held by process " + std::to_string(stuck.pid()));
  }
  {
    // Once the replaced process has ended, a holder that remains is met as one unseen.
    Other running(Behaviour{.folder = folder_});
    Other replaced(Behaviour{.lifetime = 300ms});
    ASSERT_GT(running.pid(), 0);
    ASSERT_GT(replaced.pid(), 0);
    EXPECT_EQ(claim_without_asking(replaced.pid(), 60s), "held by process 0, Unseen");
    EXPECT_TRUE(replaced.ended());
  }
}

TEST_F(InstanceLockTest, AKilledInstanceLeavesNothingThatBlocksTheNextStart) {
  Other running(Behaviour{.folder = folder_});
  ASSERT_GT(running.pid(), 0);
  const RunningInstance gone{running.pid(), InstanceMode::Windows};
  running.kill();

  auto claim = claim_data_folder(folder_, std::nullopt, 0ms);
  EXPECT_FALSE(claim.unguarded);
  EXPECT_FALSE(claim.other);
  EXPECT_TRUE(claim.lock.held());
  EXPECT_EQ(test::read_text_file(folder_ / kInstanceLockFile), "") << "the killed instance's text is no state of ours";
  const std::string me = std::to_string(::getpid());
  claim.lock.record_mode(InstanceMode::Windows);
  claim.lock.record_hub_request_taken();
  claim.lock.record_hub_request_taken();
  EXPECT_EQ(test::read_text_file(folder_ / kInstanceLockFile), me + " windows 2\n");
  claim.lock.record_quitting();
  EXPECT_EQ(test::read_text_file(folder_ / kInstanceLockFile), me + " quitting\n");
  EXPECT_EQ(fs::status(folder_).permissions() & fs::perms::all, fs::perms::owner_all);
  // The instance that was killed is no holder any more: nothing is sent to its old id.
  EXPECT_FALSE(claim.lock.signal_holder(gone, kShowHubSignal));
}

TEST_F(InstanceLockTest, ARelaunchWaitsForTheInstanceItReplacesAndForNoOtherProcess) {
  {
    // The replaced instance lets the folder go a moment later: the relaunch takes it then.
    Other quitting(Behaviour{.folder = folder_, .quitting = true, .quit_takes = 300ms});
    ASSERT_GT(quitting.pid(), 0);
    auto claim = claim_data_folder(folder_, quitting.pid(), 60s);
    EXPECT_FALSE(claim.other);
    EXPECT_TRUE(claim.lock.held());
    EXPECT_TRUE(quitting.ended());
  }
  {
    // One that never ends is given up at the limit.
    Other stuck(Behaviour{.folder = folder_, .quitting = true});
    ASSERT_GT(stuck.pid(), 0);
    auto claim = claim_data_folder(folder_, stuck.pid(), 200ms);
    ASSERT_TRUE(claim.other);
    EXPECT_EQ(claim.other->pid, stuck.pid());
  }
  {
    // A live process that is no Tavlo of this folder (an id the system reused, or a variable
    // left in an environment) is not waited for: the folder is free, so it is taken at once.
    Other stranger(Behaviour{});
    ASSERT_GT(stranger.pid(), 0);
    const auto asked = Clock::now();
    auto claim = claim_data_folder(folder_, stranger.pid(), 120s);
    EXPECT_TRUE(answered_at_once(asked, 120s)) << "the claim waited for a process that holds nothing";
    EXPECT_FALSE(claim.other);
    EXPECT_TRUE(claim.lock.held());
  }
  {
    // Nor is the folder's holder taken for the replaced one when another process is named.
    Other running(Behaviour{.folder = folder_});
    Other stranger(Behaviour{});
    ASSERT_GT(running.pid(), 0);
    ASSERT_GT(stranger.pid(), 0);
    const auto asked = Clock::now();
    auto claim = claim_data_folder(folder_, stranger.pid(), 120s);
    EXPECT_TRUE(answered_at_once(asked, 120s)) << "the claim waited while a process it does not replace held the folder";
    ASSERT_TRUE(claim.other);
    EXPECT_EQ(claim.other->pid, running.pid());
  }
}

// Where the folder's file system refuses record locks, a start runs unguarded and says why; a
// relaunch then waits for the process it replaces to end, when that runs this program.
TEST_F(InstanceLockTest, WhereLocksAreRefusedARelaunchWaitsForTheProcessItReplaces) {
  const auto claim_refused = [&](std::optional<pid_t> replaced, std::chrono::milliseconds limit) {
    return in_a_child(refuse_record_locks, [&] {
      auto claim = claim_data_folder(folder_, replaced, limit);
      std::string said = claim.unguarded ? *claim.unguarded : "guarded";
      if (claim.other) said += "; still running: " + std::to_string(claim.other->pid);
      return said;
    });
  };
  const std::string refused = "cannot lock instance.lock: No locks available";
  EXPECT_EQ(claim_refused(std::nullopt, 60s), refused);
  {
    // The replaced instance (this program) ends a moment later: the relaunch goes on then.
    Other replaced(Behaviour{.lifetime = 400ms});
    ASSERT_GT(replaced.pid(), 0);
    EXPECT_EQ(claim_refused(replaced.pid(), 60s), refused);
    EXPECT_TRUE(replaced.ended()) << "the relaunch went on while the instance it replaces still ran";
  }
  {
    Other stuck(Behaviour{});
    ASSERT_GT(stuck.pid(), 0);
    EXPECT_EQ(claim_refused(stuck.pid(), 200ms), refused + "; still running: " + std::to_string(stuck.pid()));
  }
  {
    // A process of another program is no instance this one replaces: it is not waited for.
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(test::eventually([&] {
      std::error_code ec;
      return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename() == "sleep";
    }));
    EXPECT_EQ(claim_refused(pid, 60s), refused);
    ::kill(pid, SIGKILL);
    reap(pid);
  }
}

TEST_F(InstanceLockTest, AFolderThatCannotHoldTheLockFileRunsUnguardedAndSaysWhy) {
  std::ofstream(tmp_.path() / "file") << "not a folder";
  auto claim = claim_data_folder(tmp_.path() / "file" / "Tavlo", std::nullopt, 0ms);
  ASSERT_TRUE(claim.unguarded);
  EXPECT_FALSE(claim.other);
  EXPECT_NE(claim.unguarded->find("data folder"), std::string::npos) << *claim.unguarded;
}

}  // namespace
}  // namespace tavlo::app::shell
