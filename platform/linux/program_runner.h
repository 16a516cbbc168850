// The system's program runner: run_program and locate_program of platform/linux/process.h.
#pragma once

#include "platform/linux/process.h"
#include "platform/program_runner.h"

namespace tavlo::platform {

class SystemProgramRunner final : public ProgramRunner {
 public:
  std::optional<std::string> locate(const std::string& name) override { return locate_program(name); }
  core::Result<ProgramExit> run(const ProgramRun& r) override { return run_program(r); }
};

}  // namespace tavlo::platform
