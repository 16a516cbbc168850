// A clock that a sleep moves forward: sleep_for returns at once, the clock reading the time the
// sleep would have ended. A wait of 25 s polled every 120 ms runs through in no real time, and
// the sleeps it took are there to read. Only for runtimes whose other loops are not started:
// every sleeper moves the one clock.
#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace tavlo::test {

class SteppingClock final : public platform::Clock, public platform::Sleeper {
 public:
  std::chrono::nanoseconds now() override {
    std::lock_guard lock(mu_);
    return now_;
  }
  void sleep_for(std::chrono::nanoseconds duration) override {
    std::lock_guard lock(mu_);
    now_ += duration;
    sleeps_.push_back(duration);
  }
  std::vector<std::chrono::nanoseconds> sleeps() const {
    std::lock_guard lock(mu_);
    return sleeps_;
  }
  std::chrono::nanoseconds slept() const {
    std::lock_guard lock(mu_);
    std::chrono::nanoseconds total{0};
    for (const auto d : sleeps_) total += d;
    return total;
  }

 private:
  mutable std::mutex mu_;
  std::chrono::nanoseconds now_ = std::chrono::seconds(1000);
  std::vector<std::chrono::nanoseconds> sleeps_;
};

}  // namespace tavlo::test
