/*
 * Reads the system clock and truncates it to whole seconds since the Unix epoch.
 */
#include "app/base/time.h"

#include <chrono>

namespace tavlo::app::base {

std::uint64_t unix_now() {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  // A negative count, from a clock set before the epoch, is clamped to 0 instead of wrapping to a
  // huge unsigned value.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

}  // namespace tavlo::app::base
