/*
 * Holds the current runtime's process launcher in a mutex-guarded part, installed and read as
 * whole copies, and builds the system launcher from start_detached and current_executable. It also
 * reads the replaced-instance variable and removes it from the environment.
 */
#include "app/shell/commands/process_launch.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "app/runtime/runtime.h"

namespace tavlo::app::shell {
namespace {

struct LauncherPart {
  std::mutex mu;
  ProcessLauncher launcher;
};

}  // namespace

ProcessLauncher system_process_launcher(std::vector<std::string> relaunch_arguments) {
  return {[](const platform::Launch& launch) { return platform::start_detached(launch); },
          [] { return platform::current_executable(); }, std::move(relaunch_arguments)};
}

void install_process_launcher(ProcessLauncher launcher) {
  auto part = runtime::part<LauncherPart>();
  std::lock_guard lock(part->mu);
  part->launcher = std::move(launcher);
}

ProcessLauncher process_launcher() {
  auto part = runtime::part<LauncherPart>();
  std::lock_guard lock(part->mu);
  // Returns a copy, so a caller keeps using the launcher it read even if another one is installed
  // meanwhile.
  return part->launcher;
}

std::optional<pid_t> take_replaced_instance() {
  const char* named = std::getenv(kReplacedInstanceVariable);
  if (!named) return std::nullopt;
  // The value is copied before unsetenv is called. The variable is removed even when its value is
  // then rejected.
  const std::string text = named;
  ::unsetenv(kReplacedInstanceVariable);
  int pid = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  // Rejects non-numbers, trailing text, pids 0 and 1, and our own pid. For example, "123x" and "1"
  // both give none.
  if (ec != std::errc() || end != text.data() + text.size() || pid <= 1 || pid == ::getpid()) return std::nullopt;
  return static_cast<pid_t>(pid);
}

}  // namespace tavlo::app::shell
