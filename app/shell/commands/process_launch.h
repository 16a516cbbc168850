// How the shell's commands start other programs (the relaunched application, the desktop's
// settings programs) and find our own executable. A runtime has none of this until the process
// installs the system's, so a test that builds the application and calls every command starts
// no program unless it installs a recording launcher of its own.
#pragma once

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

}  // namespace tavlo::app::shell
