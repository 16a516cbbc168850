// The time-zone offset last reported by the hub, in minutes behind UTC (UTC-5 is 300); 0
// until the first report. Read without a lock wherever a local date is needed.
#pragma once

#include <cstdint>

namespace tavlo::app::hotkey::imp {

std::int32_t tz_offset_minutes();
void store_tz_offset_minutes(std::int32_t minutes);

}  // namespace tavlo::app::hotkey::imp
