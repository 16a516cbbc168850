#include "app/shell/commands/process_launch.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "app/runtime/runtime.h"

namespace tavlo::app::shell {
namespace {

struct LauncherPart {
  std::mutex mu;
  ProcessLauncher launcher;
};

}  // namespace

ProcessLauncher system_process_launcher() {
  return {[](const platform::Launch& launch) { return platform::start_detached(launch); },
          [] { return platform::current_executable(); }};
}

void install_process_launcher(ProcessLauncher launcher) {
  auto part = runtime::part<LauncherPart>();
  std::lock_guard lock(part->mu);
  part->launcher = std::move(launcher);
}

ProcessLauncher process_launcher() {
  auto part = runtime::part<LauncherPart>();
  std::lock_guard lock(part->mu);
  return part->launcher;
}

core::Status wait_for_replaced_instance(std::chrono::milliseconds limit) {
  const char* named = std::getenv(kReplacedInstanceVariable);
  if (!named) return {};
  const std::string text = named;
  ::unsetenv(kReplacedInstanceVariable);
  int pid = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc() || end != text.data() + text.size() || pid <= 1 || pid == ::getpid()) return {};

  const auto until = std::chrono::steady_clock::now() + limit;
  // A process's descriptor turns readable when it ends, zombie or not. Where one cannot be had,
  // the process is looked for every few milliseconds (a zombie then counts as running).
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0 && errno == ESRCH) return {};
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (fd >= 0) {
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
      if (ready < 0 && errno == EINTR) continue;
      if (ready != 0) {
        ::close(fd);
        return {};
      }
    } else {
      if (::kill(pid, 0) != 0 && errno == ESRCH) return {};
      if (left.count() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (std::chrono::steady_clock::now() >= until) {
      if (fd >= 0) ::close(fd);
      return core::Err("the instance this one replaces (process " + text + ") is still running");
    }
  }
}

}  // namespace tavlo::app::shell
