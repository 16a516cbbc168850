/*
 * Keeps the fake time and its sleepers under one mutex and one condition variable: sleep_for
 * blocks until advance moves the time to its deadline or release_all frees it. Every change
 * notifies all waiters, so the counting waits a test uses also wake.
 */
#include "platform/fake/manual_clock.h"

namespace tavlo::platform {

ManualClock::ManualClock(std::chrono::nanoseconds start) : now_(start) {}

std::chrono::nanoseconds ManualClock::now() {
  std::lock_guard lock(mu_);
  return now_;
}

void ManualClock::sleep_for(std::chrono::nanoseconds duration) {
  std::unique_lock lock(mu_);
  // The deadline is fixed at entry: a sleep of 1.5 s begun at 1000 s returns once advance has
  // moved now_ to 1001.5 s or beyond.
  const auto deadline = now_ + duration;
  ++sleepers_;
  ++sleeps_begun_;
  cv_.notify_all();
  cv_.wait(lock, [&] { return released_ || now_ >= deadline; });
  --sleepers_;
  cv_.notify_all();
}

void ManualClock::advance(std::chrono::nanoseconds duration) {
  {
    std::lock_guard lock(mu_);
    now_ += duration;
  }
  cv_.notify_all();
}

std::size_t ManualClock::sleepers() const {
  std::lock_guard lock(mu_);
  return sleepers_;
}

std::uint64_t ManualClock::sleeps_begun() const {
  std::lock_guard lock(mu_);
  return sleeps_begun_;
}

bool ManualClock::wait_for_sleepers(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return sleepers_ >= count; });
}

bool ManualClock::wait_for_sleeps_begun(std::uint64_t count,
                                        std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return sleeps_begun_ >= count; });
}

void ManualClock::release_all() {
  {
    std::lock_guard lock(mu_);
    released_ = true;
  }
  cv_.notify_all();
}

}  // namespace tavlo::platform
