// Running another program to its end: argv, never a shell; its standard input given, its
// exit status and standard error collected, ended at a time-out. Mail delivery hands its message
// to the system's mail program this way. A test puts a scripted runner in its place, or the
// system's when the real program is what it proves.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace tavlo::platform {

// A program run to its end: its standard input is `input` (then closed), its standard output
// goes nowhere, its standard error is collected. It runs in a process group of its own with
// our environment; past `timeout` the group is killed.
struct ProgramRun {
  // An absolute path, or a name looked up on our own PATH.
  std::string program;
  std::vector<std::string> args;
  std::string input;
  std::chrono::milliseconds timeout{60'000};

  bool operator==(const ProgramRun&) const = default;
};

struct ProgramExit {
  // The exit status, or 128 + the signal number when a signal ended it.
  int status = 0;
  // Its raw bytes (the first 64 KiB).
  std::string standard_error;
  // It was still running at the time-out and was ended.
  bool timed_out = false;

  bool operator==(const ProgramExit&) const = default;
};

class ProgramRunner {
 public:
  virtual ~ProgramRunner() = default;
  // The path of an executable: a name with a slash when it names one, a bare name on PATH;
  // none when there is no such program.
  virtual std::optional<std::string> locate(const std::string& name) = 0;
  // Runs the program and waits for it; an error (naming the program) when it could not start.
  virtual core::Result<ProgramExit> run(const ProgramRun& run) = 0;
};

}  // namespace tavlo::platform
