// How the shell's commands start other programs (the relaunched application, the desktop's
// settings programs) and find our own executable. A runtime has none of this until the process
// installs the system's, so a test that builds the application and calls every command starts
// no program unless it installs a recording launcher of its own.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "core/result.h"
#include "platform/linux/process.h"

namespace tavlo::app::shell {

struct ProcessLauncher {
  // Starts a program and lets it go; null: no program can be started.
  std::function<core::Status(const platform::Launch&)> start;
  // The running executable's path; null: it cannot be found.
  std::function<core::Result<std::filesystem::path>()> locate_executable;
  // The arguments a relaunch of this process starts with: the mode it runs in.
  std::vector<std::string> relaunch_arguments;
};

// The system's: start_detached and /proc/self/exe; a relaunch gets `relaunch_arguments`.
ProcessLauncher system_process_launcher(std::vector<std::string> relaunch_arguments = {});

// The launcher of the current runtime.
void install_process_launcher(ProcessLauncher launcher);
ProcessLauncher process_launcher();

// A relaunch starts while the instance it replaces is still quitting (saving what its last
// commands changed, sealing a recording). The variable below, in the new instance's
// environment, names the process it replaces; while that process still holds the data folder
// (app/shell/instance_lock.h), the new instance waits for it instead of taking it for another
// start, so that two instances never run on one data folder.
inline constexpr char kReplacedInstanceVariable[] = "TAVLO_REPLACES_PID";

// The process the environment names as the one this start replaces, taken out of the
// environment so that no later program inherits it; none without the variable or when it
// names no other process.
std::optional<pid_t> take_replaced_instance();

}  // namespace tavlo::app::shell
