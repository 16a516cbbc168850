// A clock that moves only when a test says so, and a sleeper that waits on it: a thread that
// sleeps 1.5 s wakes when the test has advanced the clock by 1.5 s, not before. Tests use the
// sleeper count to know that a thread has reached its sleep before they advance.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/clock.h"

namespace tavlo::platform {

class ManualClock final : public Clock, public Sleeper {
 public:
  // Starts at an arbitrary non-zero time, so that "0" never looks like a real reading.
  explicit ManualClock(std::chrono::nanoseconds start = std::chrono::seconds(1000));

  std::chrono::nanoseconds now() override;
  // Blocks until the clock has been advanced past now + duration, or until release_all.
  void sleep_for(std::chrono::nanoseconds duration) override;

  void advance(std::chrono::nanoseconds duration);

  // Threads currently blocked in sleep_for.
  std::size_t sleepers() const;
  // Sleeps begun since construction (finished or not).
  std::uint64_t sleeps_begun() const;
  // Waits (in real time) until at least `count` threads sleep; false when `timeout` ran out.
  bool wait_for_sleepers(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits until at least `count` sleeps have begun in total.
  bool wait_for_sleeps_begun(std::uint64_t count,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Ends every current sleep and makes every later one return at once (test teardown).
  void release_all();

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::chrono::nanoseconds now_;
  std::size_t sleepers_ = 0;
  std::uint64_t sleeps_begun_ = 0;
  bool released_ = false;
};

}  // namespace tavlo::platform
