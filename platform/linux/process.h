// Starting another program and letting it go, and finding our own executable.
//
// A started program is never our child: it is handed to the system's reaper at once, so a
// settings window the user closes days later leaves no zombie behind, and a relaunched
// application outlives us without anyone waiting for it. Programs start by argv, never through
// a shell, with the signal state of a fresh process and none of our descriptors beyond the
// standard three.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/program_runner.h"

namespace tavlo::platform {

struct Launch {
  // An absolute path, or a name looked up on our own PATH.
  std::string program;
  // The arguments after the program's own name.
  std::vector<std::string> args;
  // The whole environment of the new program, "NAME=value" each.
  std::vector<std::string> env;
  // Whether the program shares our standard input and output; otherwise both are /dev/null
  // (a desktop tool must not print into output that scripts read). Standard error is shared.
  bool share_output = false;

  bool operator==(const Launch&) const = default;
};

// Starts the program and returns once it runs (or could not be made to). The error names the
// program and says why: not found on PATH, or the system's text for the failed start.
core::Status start_detached(const Launch& launch);

// Our environment as "NAME=value" entries, in its order.
std::vector<std::string> current_environment();

// An argv or envp for exec and spawn: a pointer to each string, then a null pointer. The
// strings must outlive it.
std::vector<char*> pointers(std::vector<std::string>& strings);

// The absolute path of the running executable (/proc/self/exe resolved). When the file was
// replaced while we run (a rebuild), the path it was started from.
core::Result<std::filesystem::path> current_executable();

// Waits for the program; an error (naming the program) when it could not be started.
core::Result<ProgramExit> run_program(const ProgramRun& run);

// A path with a slash when it names an executable file; a bare name found on our PATH.
std::optional<std::string> locate_program(const std::string& name);

}  // namespace tavlo::platform
