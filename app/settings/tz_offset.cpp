/*
 * Keeps the hub's last reported offset in a per-runtime part that is read and written with relaxed
 * atomics, so neither side takes a lock.
 */
#include "app/settings/tz_offset.h"

#include <atomic>

#include "app/runtime/runtime.h"

namespace tavlo::app::hotkey::imp {

namespace {
struct TzOffset {
  std::atomic<std::int32_t> minutes{0};
};
}  // namespace

std::int32_t tz_offset_minutes() { return runtime::part<TzOffset>()->minutes.load(std::memory_order_relaxed); }
void store_tz_offset_minutes(std::int32_t minutes) {
  runtime::part<TzOffset>()->minutes.store(minutes, std::memory_order_relaxed);
}

}  // namespace tavlo::app::hotkey::imp
