#include "app/shell/instance_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "core/storage/private_dir.h"

namespace tavlo::app::shell {

namespace {

// How often a relaunch looks again whether the instance it replaces has let the folder go.
constexpr auto kReplacedPoll = std::chrono::milliseconds(20);

struct flock whole_file(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return lock;
}

std::optional<InstanceMode> parse_mode(std::string_view text) {
  const auto space = text.find(' ');
  if (space == std::string_view::npos || text.empty() || text.back() != '\n') return std::nullopt;
  const std::string_view word = text.substr(space + 1, text.size() - space - 2);
  if (word == "windows") return InstanceMode::Windows;
  if (word == "headless") return InstanceMode::Headless;
  return std::nullopt;
}

}  // namespace

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), held_(std::exchange(other.held_, false)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    held_ = std::exchange(other.held_, false);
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
  if (held_ || fd_ < 0) return held_;
  struct flock lock = whole_file(F_WRLCK);
  held_ = ::fcntl(fd_, F_SETLK, &lock) == 0;
  // What an earlier holder wrote is not this process's mode.
  if (held_) (void)!::ftruncate(fd_, 0);
  return held_;
}

std::optional<RunningInstance> InstanceLock::holder() const {
  if (fd_ < 0 || held_) return std::nullopt;
  struct flock lock = whole_file(F_WRLCK);
  if (::fcntl(fd_, F_GETLK, &lock) != 0 || lock.l_type == F_UNLCK || lock.l_pid <= 0) return std::nullopt;
  RunningInstance instance{lock.l_pid, std::nullopt};
  char text[64];
  const ssize_t n = ::pread(fd_, text, sizeof text, 0);
  if (n > 0) {
    const std::string_view read(text, static_cast<std::size_t>(n));
    int written_pid = 0;
    const auto [end, ec] = std::from_chars(read.data(), read.data() + read.size(), written_pid);
    // The text is the holder's own only when it names the holder; a start that has just
    // taken the lock may not have written it yet.
    if (ec == std::errc() && written_pid == instance.pid && end != read.data() + read.size())
      instance.mode = parse_mode(read);
  }
  return instance;
}

void InstanceLock::record_mode(InstanceMode mode) {
  if (!held_) return;
  const std::string text =
      std::to_string(::getpid()) + (mode == InstanceMode::Windows ? " windows\n" : " headless\n");
  // The new text goes over the old before the length is cut, so a reader sees either.
  if (::pwrite(fd_, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()))
    (void)!::ftruncate(fd_, static_cast<off_t>(text.size()));
}

bool InstanceLock::signal_holder(const RunningInstance& instance, int signal) const {
  if (instance.pid <= 0) return false;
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

core::Result<FolderClaim> claim_data_folder(const std::filesystem::path& folder, std::optional<pid_t> replaced,
                                            std::chrono::milliseconds limit) {
  auto opened = InstanceLock::open(folder);
  if (!opened) return core::Err(opened.error());
  InstanceLock lock = std::move(*opened);
  const auto until = std::chrono::steady_clock::now() + limit;
  for (int unheld = 0;;) {
    if (lock.try_take()) return FolderClaim{std::move(lock), std::nullopt};
    // A file system without record locks refuses every try with another error.
    if (errno != EAGAIN && errno != EACCES)
      return core::Err(std::string("cannot lock ") + kInstanceLockFile + ": " + std::strerror(errno));
    auto holder = lock.holder();
    if (!holder) {
      // Let go between the two looks: take it now. A lock that nobody holds and that still
      // cannot be taken is no lock to rely on.
      if (++unheld > 100) return core::Err(std::string("cannot lock ") + kInstanceLockFile);
      continue;
    }
    if (!replaced || holder->pid != *replaced || std::chrono::steady_clock::now() >= until)
      return FolderClaim{std::move(lock), holder};
    std::this_thread::sleep_for(kReplacedPoll);
  }
}

}  // namespace tavlo::app::shell
