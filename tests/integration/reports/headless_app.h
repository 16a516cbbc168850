// The real `tavlo --headless` for the reports tests: started in a folder of the test's choice
// (so a second start finds the first one's data), on the session bus of the test's keyring,
// with the report service's address; commands go over its loopback bridge as the hub sends
// them; a termination signal ends it.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/tavlo_process.h"

namespace tavlo::test {

class HeadlessApp {
 public:
  // `root` holds the process's HOME ("home"), runtime folder ("run") and output files;
  // `extra_env` adds to the environment.
  HeadlessApp(const std::filesystem::path& root, const std::vector<std::string>& extra_env)
      : app_(HeadlessTavlo::Options{root, extra_env, /*session_bus=*/true}) {
    EXPECT_TRUE(app_.started()) << "no bridge; standard error:\n" << stderr_text();
  }
  ~HeadlessApp() { stop(); }

  // "ok <value>" or "error <payload>", both compact.
  std::string invoke(const std::string& name, const core::json::Json& args = core::json::Json::object()) const {
    return app_.bridge().invoke_text(name, args);
  }

  // Ends the process with a termination signal; its exit status.
  int stop() { return app_.end(); }
  // Ends it at once, as a crash or a power cut would: nothing of its own runs any more.
  void kill() {
    const pid_t pid = app_.process().pid();
    ASSERT_GT(pid, 0) << "never started";
    ::kill(pid, SIGKILL);
    EXPECT_TRUE(app_.process().wait(std::chrono::seconds(30)));
  }

  std::filesystem::path data_dir() const { return app_.data_dir(); }
  std::string stderr_text() const { return app_.standard_error(); }
  static std::string read(const std::filesystem::path& p) { return read_text_file(p); }

 private:
  HeadlessTavlo app_;
};

}  // namespace tavlo::test
