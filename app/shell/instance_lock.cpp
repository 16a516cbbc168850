#include "app/shell/instance_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "core/storage/private_dir.h"

namespace tavlo::app::shell {

namespace {

using Clock = std::chrono::steady_clock;

// How often a start looks again at the holder it waits for.
constexpr auto kPoll = std::chrono::milliseconds(20);

struct flock whole_file(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return lock;
}

// The number at the front of `text`, and the rest after one space; none without both.
std::optional<std::pair<unsigned long, std::string_view>> leading_number(std::string_view text) {
  unsigned long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc()) return std::nullopt;
  const std::string_view rest = text.substr(static_cast<std::size_t>(end - text.data()));
  if (rest.empty()) return std::pair{value, rest};
  if (rest.front() != ' ') return std::nullopt;
  return std::pair{value, rest.substr(1)};
}

// Applies the holder's text (its first line) to `instance`; text that is not the holder's own
// (an earlier holder's, or a line being rewritten) changes nothing.
void read_state(std::string_view text, RunningInstance& instance) {
  const auto line_end = text.find('\n');
  if (line_end == std::string_view::npos) return;
  const auto pid = leading_number(text.substr(0, line_end));
  if (!pid || pid->first != static_cast<unsigned long>(instance.pid)) return;
  const std::string_view state = pid->second;
  if (state == "headless") {
    instance.mode = InstanceMode::Headless;
  } else if (state == "quitting") {
    instance.quitting = true;
  } else if (state.starts_with("windows ")) {
    const auto taken = leading_number(state.substr(std::string_view("windows ").size()));
    if (!taken || !taken->second.empty()) return;
    instance.mode = InstanceMode::Windows;
    instance.hub_requests_taken = taken->first;
  }
}

// The program a process runs, as the system names it (a program replaced on disk since keeps
// its name); empty when it cannot be read.
std::string program_of(const std::string& process) {
  char target[4096];
  const ssize_t n = ::readlink(("/proc/" + process + "/exe").c_str(), target, sizeof target);
  if (n <= 0 || n == static_cast<ssize_t>(sizeof target)) return {};
  std::string name(target, static_cast<std::size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  if (name.ends_with(kDeleted)) name.resize(name.size() - kDeleted.size());
  return name;
}

// Waits at most `limit` for `pid` to end; whether it has. A process's descriptor turns
// readable when it ends, zombie or not; where none can be had, the process is looked for
// every few milliseconds.
bool wait_for_end(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0 && errno == ESRCH) return true;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (fd >= 0) {
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
      if (ready < 0 && errno == EINTR) continue;
      if (ready != 0) {
        ::close(fd);
        return true;
      }
    } else {
      if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
      if (left.count() > 0) std::this_thread::sleep_for(kPoll);
    }
    if (Clock::now() >= until) {
      if (fd >= 0) ::close(fd);
      return false;
    }
  }
}

// The instance a relaunch replaces, waited for by its process up to `limit` where the lock
// cannot tell whether it still holds the folder; none once it has ended, or when that process
// runs some other program (an id reused since, or a variable left in an environment), which is
// not waited for.
std::optional<RunningInstance> replaced_still_running(pid_t replaced, std::chrono::milliseconds limit) {
  const std::string theirs = program_of(std::to_string(replaced));
  if (theirs.empty() || theirs != program_of("self") || wait_for_end(replaced, limit)) return std::nullopt;
  return RunningInstance{replaced, std::nullopt, false, 0};
}

// A claim on a folder that nothing guards.
FolderClaim unguarded_claim(std::string why, std::optional<pid_t> replaced, std::chrono::milliseconds limit) {
  FolderClaim claim;
  claim.unguarded = std::move(why);
  if (replaced) claim.other = replaced_still_running(*replaced, limit);
  return claim;
}

}  // namespace

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      held_(std::exchange(other.held_, false)),
      mode_(std::exchange(other.mode_, std::nullopt)),
      hub_requests_taken_(std::exchange(other.hub_requests_taken_, 0)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    held_ = std::exchange(other.held_, false);
    mode_ = std::exchange(other.mode_, std::nullopt);
    hub_requests_taken_ = std::exchange(other.hub_requests_taken_, 0);
  }
  return *this;
}

core::Result<InstanceLock> InstanceLock::open(const std::filesystem::path& folder) {
  if (const auto error = core::storage::create_dirs_private(folder))
    return core::Err("cannot create the data folder: " + error.message());
  const auto path = folder / kInstanceLockFile;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return core::Err(std::string("cannot open ") + kInstanceLockFile + ": " + std::strerror(errno));
  InstanceLock lock;
  lock.fd_ = fd;
  return lock;
}

bool InstanceLock::try_take() {
  if (held_) return true;
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  struct flock lock = whole_file(F_WRLCK);
  held_ = ::fcntl(fd_, F_SETLK, &lock) == 0;
  // What an earlier holder wrote is not this process's state.
  if (held_) (void)!::ftruncate(fd_, 0);
  return held_;
}

std::optional<RunningInstance> InstanceLock::holder() const {
  if (fd_ < 0 || held_) return std::nullopt;
  struct flock lock = whole_file(F_WRLCK);
  // A lock manager that will not say who holds the lock (a network file system's can answer
  // ENOLCK) names nobody: the holder is one this process cannot see.
  if (::fcntl(fd_, F_GETLK, &lock) != 0) return RunningInstance{};
  if (lock.l_type == F_UNLCK) return std::nullopt;
  // A holder on another host or in another PID namespace has no id here (0, or a negative
  // one for a network file system's remote holder); it holds the folder all the same.
  RunningInstance instance{std::max<pid_t>(lock.l_pid, 0), std::nullopt, false, 0};
  if (!instance.seen()) return instance;
  char text[64];
  const ssize_t n = ::pread(fd_, text, sizeof text, 0);
  // The text is the holder's own only when it names the holder; a start that has just taken
  // the lock may not have written it yet.
  if (n > 0) read_state(std::string_view(text, static_cast<std::size_t>(n)), instance);
  return instance;
}

void InstanceLock::write_text(const std::string& state) {
  if (!held_) return;
  const std::string text = std::to_string(::getpid()) + " " + state + "\n";
  // The new text goes over the old before the length is cut, and a reader takes only a whole
  // first line that names the holder.
  if (::pwrite(fd_, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()))
    (void)!::ftruncate(fd_, static_cast<off_t>(text.size()));
}

void InstanceLock::record_mode(InstanceMode mode) {
  mode_ = mode;
  write_text(mode == InstanceMode::Windows ? "windows " + std::to_string(hub_requests_taken_) : "headless");
}

void InstanceLock::record_hub_request_taken() {
  ++hub_requests_taken_;
  if (mode_ == InstanceMode::Windows) write_text("windows " + std::to_string(hub_requests_taken_));
}

void InstanceLock::record_quitting() {
  mode_.reset();
  write_text("quitting");
}

bool InstanceLock::signal_holder(const RunningInstance& instance, int signal) const {
  if (!instance.seen()) return false;
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, instance.pid, 0));
  if (pidfd < 0) return false;
  // The descriptor was taken while the kernel still names that process as the holder, so it
  // is that process and no later one with its id.
  const auto now = holder();
  const bool sent = now && now->pid == instance.pid &&
                    ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
  ::close(pidfd);
  return sent;
}

FolderClaim claim_data_folder(const std::filesystem::path& folder, std::optional<pid_t> replaced,
                              std::chrono::milliseconds limit) {
  auto opened = InstanceLock::open(folder);
  if (!opened) return unguarded_claim(opened.error(), replaced, limit);
  InstanceLock lock = std::move(*opened);
  const auto until = Clock::now() + limit;
  for (int unheld = 0;;) {
    if (lock.try_take()) return FolderClaim{std::move(lock), std::nullopt, std::nullopt};
    // A file system without record locks refuses every try with another error.
    if (errno != EAGAIN && errno != EACCES)
      return unguarded_claim(std::string("cannot lock ") + kInstanceLockFile + ": " + std::strerror(errno), replaced,
                             limit);
    // The lock is held: by whom, the kernel may or may not say, but never by nobody.
    auto holder = lock.holder();
    if (!holder && ++unheld <= 100) continue;  // let go between the two looks: take it now
    if (!holder) holder = RunningInstance{};   // held all along, yet never named
    if (!holder->seen() && replaced && Clock::now() < until) {
      // The holder may be the instance this one replaces: once that has ended, look again.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (auto still = replaced_still_running(*replaced, left)) return FolderClaim{std::move(lock), still, std::nullopt};
      replaced.reset();
      continue;
    }
    if (!replaced || holder->pid != *replaced || Clock::now() >= until)
      return FolderClaim{std::move(lock), holder, std::nullopt};
    std::this_thread::sleep_for(kPoll);
  }
}

MeetingOutcome meet_running_instance(InstanceLock& lock, RunningInstance other, bool wants_windows,
                                     const MeetingLimits& limits,
                                     const std::function<void(const RunningInstance&)>& waiting_for_quit) {
  if (!other.seen()) return {Meeting::Unseen, other};
  auto since = Clock::now();            // when `other` was first seen in its present state
  bool told_of_quit = false;
  std::optional<unsigned long> asked;   // the requests it had taken when this start asked
  for (;;) {
    if (lock.try_take()) return {Meeting::Started, other};
    auto now_holding = lock.holder();
    if (!now_holding) {
      // Let go between the two looks, or a file system that has stopped locking: the next
      // try tells.
      std::this_thread::sleep_for(kPoll);
      if (Clock::now() - since > limits.quitting) return {Meeting::Running, other};
      continue;
    }
    if (!now_holding->seen()) return {Meeting::Unseen, *now_holding};
    // Another process took the folder meanwhile (a relaunch, another start): it is met anew.
    const bool changed = now_holding->pid != other.pid || now_holding->quitting != other.quitting;
    other = *now_holding;
    if (changed) {
      since = Clock::now();
      asked.reset();
    }
    const auto waited = Clock::now() - since;

    if (other.quitting) {
      if (!told_of_quit && waiting_for_quit) waiting_for_quit(other);
      told_of_quit = true;
      if (waited >= limits.quitting) return {Meeting::StillQuitting, other};
    } else if (!wants_windows || other.mode == InstanceMode::Headless) {
      return {Meeting::Running, other};
    } else if (!other.mode) {
      if (waited >= limits.starting) return {Meeting::Running, other};
    } else if (!asked) {
      const unsigned long before = other.hub_requests_taken;
      if (lock.signal_holder(other, kShowHubSignal)) {
        asked = before;
        since = Clock::now();
      } else if (const auto still = lock.holder(); still && still->pid == other.pid) {
        // Still there but out of reach (another user's process): nothing to ask.
        return {Meeting::Running, other};
      }
    } else if (other.hub_requests_taken > *asked) {
      return {Meeting::HubShown, other};
    } else if (waited >= limits.hub_request) {
      return {Meeting::NotAnswering, other};
    }
    std::this_thread::sleep_for(kPoll);
  }
}

}  // namespace tavlo::app::shell
