// How the shell's commands start other programs (the relaunched application, the desktop's
// settings programs) and find our own executable. A runtime has none of this until the process
// installs the system's, so a test that builds the application and calls every command starts
// no program unless it installs a recording launcher of its own.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

#include "core/result.h"
#include "platform/linux/process.h"

namespace tavlo::app::shell {

struct ProcessLauncher {
  // Starts a program and lets it go; null: no program can be started.
  std::function<core::Status(const platform::Launch&)> start;
  // The running executable's path; null: it cannot be found.
  std::function<core::Result<std::filesystem::path>()> locate_executable;
};

// The system's: start_detached and /proc/self/exe.
ProcessLauncher system_process_launcher();

// The launcher of the current runtime.
void install_process_launcher(ProcessLauncher launcher);
ProcessLauncher process_launcher();

// A relaunch starts while the instance it replaces is still quitting (saving what its last
// commands changed, sealing a recording). The variable below, in the new instance's
// environment, names the process it replaces; the new instance waits for that process to have
// ended before it reads a store, so that two instances never run on one data folder.
inline constexpr char kReplacedInstanceVariable[] = "TAVLO_REPLACES_PID";

// Waits up to `limit` for the process the environment names to end, then takes the variable
// out of the environment. Without the variable: at once. An error when that process is still
// running at the limit.
core::Status wait_for_replaced_instance(std::chrono::milliseconds limit);

}  // namespace tavlo::app::shell
