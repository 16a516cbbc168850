// The hub's long-lived loops (reminders every 15 s, the daily history expiry): wait one period
// on the runtime's clock, run the pass, and again, for as long as the runtime lives. The wait
// is cut into short sleeps so that a runtime that asks its threads to stop (a test's end) is
// not kept waiting a day; with a manual clock the period is stepped, not slept.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>

namespace tavlo::app::hub {

// The longest single sleep of a waiting loop: how late a stop request can be seen.
inline constexpr std::chrono::seconds kStopCheckInterval{1};

// Runs on the calling thread: wait `period` (measured on the runtime's monotonic clock from
// the end of the previous pass), run `pass`, repeat; returns once `stop` is requested.
void repeat_every(std::stop_token stop, std::chrono::nanoseconds period, const std::function<void()>& pass);

}  // namespace tavlo::app::hub
