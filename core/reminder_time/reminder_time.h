// Finds the spoken time in a new reminder ("call mom in 20 minutes", "pagar el 5 de marzo a
// las 9 am"), English and Spanish words together, and returns the reminder text without the
// time words and the due moment. Pure: now and the time-zone offset come in as arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavlo::core::reminder_time {

struct Reminder {
  std::string text;
  std::int64_t due = 0;  // Unix seconds
  bool operator==(const Reminder&) const = default;
};

// `now` in Unix seconds; `offset_minutes` behind UTC (local = UTC - offset). Nothing when no
// time is found (a day alone is not enough), when only time words were said, or when the due
// moment would not fit in 64 bits.
std::optional<Reminder> parse_reminder(std::string_view text, std::int64_t now,
                                       std::int32_t offset_minutes);

}  // namespace tavlo::core::reminder_time
