// A program runner for tests: the programs it knows are found, every run is written down
// (program, arguments, input) and answered with the next scripted exit, or a start failure.
#pragma once

#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/program_runner.h"

namespace tavlo::platform::fake {

class ScriptedProgramRunner final : public ProgramRunner {
 public:
  // `known`: the paths (or bare names) locate finds.
  explicit ScriptedProgramRunner(std::set<std::string> known = {}) : known_(std::move(known)) {}

  std::optional<std::string> locate(const std::string& name) override {
    std::lock_guard lock(mu_);
    if (known_.count(name)) return name;
    return std::nullopt;
  }
  core::Result<ProgramExit> run(const ProgramRun& r) override {
    std::lock_guard lock(mu_);
    runs_.push_back(r);
    if (answers_.empty()) return ProgramExit{};
    auto next = std::move(answers_.front());
    answers_.pop_front();
    return next;
  }

  void answer(core::Result<ProgramExit> next) {
    std::lock_guard lock(mu_);
    answers_.push_back(std::move(next));
  }
  std::vector<ProgramRun> runs() const {
    std::lock_guard lock(mu_);
    return runs_;
  }

 private:
  mutable std::mutex mu_;
  std::set<std::string> known_;
  std::deque<core::Result<ProgramExit>> answers_;
  std::vector<ProgramRun> runs_;
};

}  // namespace tavlo::platform::fake
