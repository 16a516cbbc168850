#include "app/hotkey/tz_offset.h"

#include <atomic>

namespace tavlo::app::hotkey::imp {

namespace {
std::atomic<std::int32_t> g_offset{0};
}

std::int32_t tz_offset_minutes() { return g_offset.load(std::memory_order_relaxed); }
void store_tz_offset_minutes(std::int32_t minutes) { g_offset.store(minutes, std::memory_order_relaxed); }

}  // namespace tavlo::app::hotkey::imp
