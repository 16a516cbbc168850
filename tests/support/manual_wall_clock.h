// A wall clock that moves with a manual clock: Unix time = a chosen start + how far the manual
// clock has been advanced, so a loop that sleeps on the manual clock wakes to the Unix time a
// test expects. set_unix jumps the wall clock alone (a clock the user changed).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/clock.h"
#include "platform/fake/manual_clock.h"

namespace tavlo::test {

class ManualWallClock final : public platform::WallClock {
 public:
  ManualWallClock(std::shared_ptr<platform::ManualClock> clock, std::uint64_t unix_now)
      : clock_(std::move(clock)) {
    set_unix(unix_now);
  }

  std::chrono::system_clock::time_point now() override {
    std::lock_guard lock(mu_);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(base_ + clock_->now()));
  }

  void set_unix(std::uint64_t unix_now) {
    std::lock_guard lock(mu_);
    base_ = std::chrono::seconds(unix_now) - clock_->now();
  }

 private:
  std::shared_ptr<platform::ManualClock> clock_;
  std::mutex mu_;
  std::chrono::nanoseconds base_{0};
};

}  // namespace tavlo::test
