// One running Tavlo per data folder. Two processes on one folder each load the stores, change
// them and save them whole, so one silently overwrites what the other acknowledged; two
// desktops also both take the push-to-talk key. A start therefore claims the folder's lock
// file before it reads anything there: a record lock on "instance.lock" that the kernel holds
// for the life of the process and lets go however the process ends (a quit, a crash, SIGKILL),
// so nothing stale can ever block the next start. The lock belongs to this process alone:
// record locks are not inherited by the programs it starts, and the file is opened
// close-on-exec.
//
// The kernel names the process that holds the lock, so a start that finds the folder taken
// knows which Tavlo runs there, and can ask it (kShowHubSignal) to bring its hub to the front.
// A holder the kernel cannot name (on another host of a network home, or in another PID
// namespace) still holds the folder. The file's text says how the holder runs, for the start
// that finds it: "<pid> windows <n>" (n: the requests for the hub it has taken, so a start
// knows its own request was), "<pid> headless", or "<pid> quitting" once its quit has begun.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"

namespace tavlo::app::shell {

inline constexpr char kInstanceLockFile[] = "instance.lock";

// The signal that asks the holder to bring its hub to the front. Not SIGUSR1: the web engine's
// garbage collector takes that one in every process that links it.
inline constexpr int kShowHubSignal = SIGUSR2;

enum class InstanceMode { Windows, Headless };

// The Tavlo that holds a data folder.
struct RunningInstance {
  // 0 when the kernel names no process: the holder runs where this start cannot see it.
  pid_t pid = 0;
  // How it runs; none while it has not written that yet (it is still starting), or once it
  // quits.
  std::optional<InstanceMode> mode;
  bool quitting = false;
  // The requests for its hub it has taken (with windows).
  unsigned long hub_requests_taken = 0;

  bool seen() const { return pid > 0; }
};

class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Opens the lock file of `folder` (the folder made 0700 when missing, the file 0600),
  // without taking the lock. An error when the file cannot be had at all.
  static core::Result<InstanceLock> open(const std::filesystem::path& folder);

  bool held() const { return held_; }
  // Takes the lock when nobody holds it, emptying the file of an earlier holder's text;
  // whether this process holds it now (errno tells why not). Record locks belong to the
  // process: a second object of this process on the same file would take it too, and closing
  // it would let the first one's go, so a process opens the file once.
  bool try_take();
  // The holder of the lock as the kernel reports it, with what its file states; none when
  // nobody holds it (or this process does). Where asking who holds it fails, an unseen holder
  // (pid 0): only a held lock is asked about.
  std::optional<RunningInstance> holder() const;
  // What this process writes into the file, only while it holds the lock: how it runs, one
  // more request for the hub taken (with windows), its quit begun.
  void record_mode(InstanceMode mode);
  void record_hub_request_taken();
  void record_quitting();
  // Sends `signal` to `instance` only while the kernel still names it as the holder, through
  // its process descriptor, so that an id the system has reused for another program is never
  // signalled. Whether it was sent.
  bool signal_holder(const RunningInstance& instance, int signal) const;

 private:
  void write_text(const std::string& state);

  int fd_ = -1;
  bool held_ = false;
  std::optional<InstanceMode> mode_;
  unsigned long hub_requests_taken_ = 0;
};

// What a start found on its data folder.
struct FolderClaim {
  InstanceLock lock;
  // The instance that holds the folder; none when `lock` is held by this process, or when
  // nothing guards the folder.
  std::optional<RunningInstance> other;
  // Why nothing guards the folder (its file cannot be opened, its file system refuses record
  // locks); none when the lock works.
  std::optional<std::string> unguarded;
};

// Claims `folder` for this process (its mode is written later, with record_mode). A relaunch
// names the instance it replaces (`replaced`): while that process still holds the folder,
// saving what its last commands changed, the claim waits for it, up to `limit`. Any other
// holder is answered at once as `other`; so is the replaced one still holding the folder at
// the limit. A lock the kernel says is held counts as held even when it will not name the
// holder (`other` unseen); as that may be the replaced instance, a relaunch first waits for
// that process to end, when it runs this program. A process that holds nothing, or is no
// Tavlo of this folder, is never waited for. Where the folder cannot be locked at all (its
// file cannot be opened, its file system refuses record locks), the claim says why
// (`unguarded`) and waits instead for the replaced process to end, when it runs this
// program, up to `limit` (`other` when it still runs then).
FolderClaim claim_data_folder(const std::filesystem::path& folder, std::optional<pid_t> replaced,
                              std::chrono::milliseconds limit);

// How long a start that finds the folder taken waits for the holder: to say how it runs once it
// has started, to take a request for its hub, and to end once its quit has begun.
struct MeetingLimits {
  std::chrono::milliseconds starting{30'000};
  std::chrono::milliseconds hub_request{10'000};
  std::chrono::milliseconds quitting{45'000};
};

// What a start does about the instance it found on its folder.
enum class Meeting {
  Started,        // the holder let go (its quit ended): `lock` is ours now
  HubShown,       // it took the request for its hub
  Running,        // it runs, and this start does not ask it for anything (headless, or still starting)
  Unseen,         // a process this start cannot see holds the folder
  NotAnswering,   // it did not take the request for its hub (hung, stopped)
  StillQuitting,  // its quit has begun and has not ended within the limit
};

struct MeetingOutcome {
  Meeting meeting = Meeting::Running;
  // The holder last seen.
  RunningInstance other;
};

// Meets `other`, the holder of `lock`'s folder: with windows it asks a holder with windows to
// bring its hub to the front and waits until it has taken the request; beside one that
// quits, it waits for the folder to be let go and takes it (telling `waiting_for_quit` once,
// when that wait begins). Every wait is bounded by `limits`.
MeetingOutcome meet_running_instance(InstanceLock& lock, RunningInstance other, bool wants_windows,
                                     const MeetingLimits& limits,
                                     const std::function<void(const RunningInstance&)>& waiting_for_quit);

}  // namespace tavlo::app::shell
