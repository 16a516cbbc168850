#include "app/shell/commands/process_launch.h"

#include <mutex>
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

}  // namespace tavlo::app::shell
