/*
 * Holds the UTC offset in minutes in one relaxed atomic, which is zero until stored, and gives the
 * wall clock as whole Unix seconds.
 */
#include "app/hotkey/tz_offset.h"

#include <atomic>
#include <chrono>

namespace tavlo::app::hotkey::imp {

namespace {
std::atomic<std::int32_t> g_offset{0};
}

std::int32_t tz_offset_minutes() { return g_offset.load(std::memory_order_relaxed); }
void store_tz_offset_minutes(std::int32_t minutes) { g_offset.store(minutes, std::memory_order_relaxed); }

std::uint64_t unix_now() {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  // A clock set before 1970 gives a negative count, which is clamped to 0 instead of wrapping in
  // the unsigned cast.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

}  // namespace tavlo::app::hotkey::imp
