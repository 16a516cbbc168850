/*
 * Each period is measured from a fresh clock reading taken after the previous pass. It is slept in
 * slices of at most kStopCheckInterval, so a stop request ends the loop within one slice.
 */
#include "app/hub/periodic.h"

#include <algorithm>

#include "app/runtime/runtime.h"

namespace tavlo::app::hub {

void repeat_every(std::stop_token stop, std::chrono::nanoseconds period, const std::function<void()>& pass) {
  const auto clock = runtime::current().services().clock;
  const auto sleeper = runtime::current().services().sleeper;
  while (!stop.stop_requested()) {
    const auto due = clock->now() + period;
    for (auto now = clock->now(); now < due; now = clock->now()) {
      sleeper->sleep_for(std::min<std::chrono::nanoseconds>(due - now, kStopCheckInterval));
      if (stop.stop_requested()) return;
    }
    pass();
  }
}

}  // namespace tavlo::app::hub
