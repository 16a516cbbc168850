// Time as the controller reads it: a monotonic clock and a sleeper. Tests replace both with a
// manual clock, so that waits of seconds or days are stepped, not slept.
#pragma once

#include <chrono>
#include <memory>

namespace tavlo::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time since a fixed, arbitrary origin.
  virtual std::chrono::nanoseconds now() = 0;
};

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
};

// The steady clock of the process and a real sleep.
std::shared_ptr<Clock> system_clock();
std::shared_ptr<Sleeper> system_sleeper();

}  // namespace tavlo::platform
