// A relaunched instance waits for the one it replaces, named in its environment: until that
// process has ended (its parent need not have reaped it), and no longer than its limit.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "app/shell/commands/process_launch.h"

namespace tavlo::app::shell {
namespace {

using namespace std::chrono_literals;

// A child that sleeps until it is signalled; ended (and reaped) with the object.
struct Sleeper {
  pid_t pid = ::fork();
  Sleeper() {
    if (pid == 0) {
      ::pause();
      ::_exit(0);
    }
  }
  ~Sleeper() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

TEST(ReplacedInstance, WaitsUntilTheProcessHasEndedAndNoLonger) {
  ASSERT_TRUE(wait_for_replaced_instance(10ms)) << "nothing to wait for without the variable";

  Sleeper running;
  ASSERT_GT(running.pid, 0);
  ::setenv(kReplacedInstanceVariable, std::to_string(running.pid).c_str(), 1);
  const auto still = wait_for_replaced_instance(100ms);
  ASSERT_FALSE(still);
  EXPECT_NE(still.error().find(std::to_string(running.pid)), std::string::npos) << still.error();
  EXPECT_EQ(::getenv(kReplacedInstanceVariable), nullptr) << "a later relaunch must not inherit it";

  // Ended while it waits, and not yet reaped by its parent: that is the end it waits for.
  ::setenv(kReplacedInstanceVariable, std::to_string(running.pid).c_str(), 1);
  ::kill(running.pid, SIGTERM);
  EXPECT_TRUE(wait_for_replaced_instance(60s));
  EXPECT_EQ(::getenv(kReplacedInstanceVariable), nullptr);

  // Names that are no other process are not waited for.
  for (const char* name : {"", "abc", "12x", "1", "0", "-5"}) {
    ::setenv(kReplacedInstanceVariable, name, 1);
    EXPECT_TRUE(wait_for_replaced_instance(60s)) << name;
  }
  ::setenv(kReplacedInstanceVariable, std::to_string(::getpid()).c_str(), 1);
  EXPECT_TRUE(wait_for_replaced_instance(60s)) << "never itself";
}

}  // namespace
}  // namespace tavlo::app::shell
