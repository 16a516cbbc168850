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
// The file's text says how the holder runs ("<pid> windows" or "<pid> headless"), for the start
// that finds it; the holder writes it once it is ready to be asked.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "core/result.h"

namespace tavlo::app::shell {

inline constexpr char kInstanceLockFile[] = "instance.lock";

// The signal that asks the holder to bring its hub to the front. Not SIGUSR1: the web engine's
// garbage collector takes that one in every process that links it.
inline constexpr int kShowHubSignal = SIGUSR2;

enum class InstanceMode { Windows, Headless };

// The Tavlo that holds a data folder.
struct RunningInstance {
  pid_t pid = 0;
  // How it runs; none while it has not written that yet (it is still starting).
  std::optional<InstanceMode> mode;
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
  // whether this process holds it now. Record locks
  // belong to the process: a second object of this process on the same file would take it
  // too, and closing it would let the first one's go, so a process opens the file once.
  bool try_take();
  // The process that holds the lock as the kernel reports it, with the mode its file states;
  // none when nobody holds it (or this process does).
  std::optional<RunningInstance> holder() const;
  // Writes how this process runs into the file; only while it holds the lock.
  void record_mode(InstanceMode mode);
  // Sends `signal` to `instance` only while the kernel still names it as the holder, through
  // its process descriptor, so that an id the system has reused for another program is never
  // signalled. Whether it was sent.
  bool signal_holder(const RunningInstance& instance, int signal) const;

 private:
  int fd_ = -1;
  bool held_ = false;
};

// What a start found on its data folder.
struct FolderClaim {
  InstanceLock lock;
  // The instance that holds the folder; none when `lock` is held by this process.
  std::optional<RunningInstance> other;
};

// Claims `folder` for this process (its mode is written later, with record_mode). A relaunch names the instance it replaces
// (`replaced`): while that process still holds the folder, saving what its last commands
// changed, the claim waits for it, up to `limit`. Any other holder is answered at once as
// `other`; so is the replaced one still holding the folder at the limit. A process that holds
// nothing, or is no Tavlo of this folder, is never waited for. An error when the lock file
// cannot be opened.
core::Result<FolderClaim> claim_data_folder(const std::filesystem::path& folder, std::optional<pid_t> replaced,
                                            std::chrono::milliseconds limit);

}  // namespace tavlo::app::shell
