// Time as the application reads it: a monotonic clock, the wall clock of local dates and Unix
// timestamps, and a sleeper. Tests replace them, so that waits of seconds or days are stepped,
// not slept.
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

class WallClock {
 public:
  virtual ~WallClock() = default;
  virtual std::chrono::system_clock::time_point now() = 0;
};

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
};

// The steady clock of the process and a real sleep.
std::shared_ptr<Clock> system_clock();
std::shared_ptr<WallClock> system_wall_clock();
std::shared_ptr<Sleeper> system_sleeper();

}  // namespace tavlo::platform
