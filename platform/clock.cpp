/*
 * Gives the real implementations behind the clock interfaces: the steady clock's time since its
 * epoch, the system wall clock and a thread sleep. Each factory builds its object once, in a
 * function-local static, and hands every caller a shared pointer to that one instance.
 */
#include "platform/clock.h"

#include <thread>

namespace tavlo::platform {
namespace {

class SteadyClock final : public Clock {
 public:
  std::chrono::nanoseconds now() override {
    return std::chrono::steady_clock::now().time_since_epoch();
  }
};

class SystemWallClock final : public WallClock {
 public:
  std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
};

class ThreadSleeper final : public Sleeper {
 public:
  void sleep_for(std::chrono::nanoseconds duration) override {
    std::this_thread::sleep_for(duration);
  }
};

}  // namespace

std::shared_ptr<Clock> system_clock() {
  static const auto clock = std::make_shared<SteadyClock>();
  return clock;
}

std::shared_ptr<WallClock> system_wall_clock() {
  static const auto clock = std::make_shared<SystemWallClock>();
  return clock;
}

std::shared_ptr<Sleeper> system_sleeper() {
  static const auto sleeper = std::make_shared<ThreadSleeper>();
  return sleeper;
}

}  // namespace tavlo::platform
