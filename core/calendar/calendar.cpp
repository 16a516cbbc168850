/*
 * Converts between Unix seconds, local day numbers and civil dates using floor division and
 * era-based day arithmetic. The wide steps run in __int128 so that extreme 64-bit inputs cannot
 * overflow midway.
 */
#include "core/calendar/calendar.h"

namespace tavlo::core::calendar {
namespace {

template <class T>
T floor_div(T a, T b) {
  T q = a / b;
  // Truncating division rounds towards zero, so a nonzero remainder with operands of opposite sign
  // steps the quotient down one: -1 / 86,400 gives 0, corrected to -1.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

std::int64_t local_day(std::int64_t unix_seconds, std::int32_t offset_minutes) {
  const __int128 local = static_cast<__int128>(unix_seconds) - static_cast<__int128>(offset_minutes) * 60;
  return static_cast<std::int64_t>(floor_div<__int128>(local, kSecondsPerDay));
}

// Days are shifted to count from 1 March of year 0, so the leap day ends a year and the month
// lengths from March on follow a fixed pattern; eras of 400 years repeat exactly.
CivilDate civil_from_days(std::int64_t days) {
  // Traced for day 0: z = 719,468, era 4, doe 135,080, yoe 369, doy 306 and mp 10. That gives day
  // 1, month 1 and year 369 + 1,600 + 1 = 1970.
  const __int128 z = static_cast<__int128>(days) + 719'468;
  const __int128 era = floor_div<__int128>(z, 146'097);
  const auto doe = static_cast<std::int64_t>(z - era * 146'097);                 // [0, 146096]
  const std::int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;  // [0, 399]
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);              // [0, 365]
  const std::int64_t mp = (5 * doy + 2) / 153;                                   // [0, 11]
  CivilDate d;
  d.day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  d.month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  d.year = static_cast<std::int64_t>(yoe + era * 400) + (d.month <= 2 ? 1 : 0);
  return d;
}

std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  const std::int64_t era = floor_div<std::int64_t>(y, 400);
  const std::int64_t yoe = y - era * 400;                                        // [0, 399]
  const std::int64_t m = month;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + static_cast<std::int64_t>(day) - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146'097 + doe - 719'468;
}

// The % result is negative for negative days, so adding 7 keeps the sum nonnegative; day -1 gives
// (-1 + 7 + 4) % 7 = 3, a Wednesday.
unsigned weekday(std::int64_t days) {
  // 1970-01-01 was a Thursday.
  return static_cast<unsigned>((days % 7 + 7 + 4) % 7);
}

bool is_leap_year(std::int64_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Months outside 1..12 give 0 instead of indexing past the table.
  if (month < 1 || month > 12) return 0;
  if (month == 2 && is_leap_year(year)) return 29;
  return kDays[month - 1];
}

std::optional<std::int64_t> local_time_to_unix(std::int64_t days, unsigned hour, unsigned minute,
                                               std::int32_t offset_minutes) {
  // Hour and minute are not range-checked, so 25:00 or minute 90 carry into the next day or hour;
  // the offset is added because UTC = local + offset.
  const __int128 t = static_cast<__int128>(days) * kSecondsPerDay +
                     static_cast<__int128>(hour) * 3'600 +
                     (static_cast<__int128>(minute) + offset_minutes) * 60;
  if (t > INT64_MAX || t < INT64_MIN) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

}  // namespace tavlo::core::calendar
