// A wall clock that reads what the test sets, for local dates and Unix times at chosen moments.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/clock.h"

namespace tavlo::test {

class FixedWallClock final : public platform::WallClock {
 public:
  explicit FixedWallClock(std::int64_t unix_seconds) : seconds_(unix_seconds) {}
  std::chrono::system_clock::time_point now() override {
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds_.load()));
  }
  void set(std::int64_t unix_seconds) { seconds_.store(unix_seconds); }

 private:
  std::atomic<std::int64_t> seconds_;
};

}  // namespace tavlo::test
