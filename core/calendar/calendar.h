// The local calendar of the user: proleptic Gregorian dates, day numbers counted from
// 1970-01-01 (day 0), and a time-zone offset given in minutes *behind* UTC, the way the web
// front end reports it (120 two hours west of UTC, -60 one hour east; local = UTC - offset).
// Every division rounds towards minus infinity, so times before 1970 land on the right day.
#pragma once

#include <cstdint>
#include <optional>

namespace tavlo::core::calendar {

inline constexpr std::int64_t kSecondsPerDay = 86'400;

struct CivilDate {
  std::int64_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
  bool operator==(const CivilDate&) const = default;
};

// floor((unix_seconds - offset * 60) / 86,400). Exact for every input: the intermediate is
// computed wide enough never to overflow.
std::int64_t local_day(std::int64_t unix_seconds, std::int32_t offset_minutes);

CivilDate civil_from_days(std::int64_t days);

// Day number of a date. `day` counts on past the month's end, so 29 February of a common
// year is 1 March. Exact for |year| up to 10^13 (far beyond any day number of a 64-bit time).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

// Sunday = 0 ... Saturday = 6.
unsigned weekday(std::int64_t days);

bool is_leap_year(std::int64_t year);
unsigned days_in_month(std::int64_t year, unsigned month);

// The Unix time of hour:minute local time on local day `days`; nothing when it does not fit
// in signed 64 bits.
std::optional<std::int64_t> local_time_to_unix(std::int64_t days, unsigned hour, unsigned minute,
                                               std::int32_t offset_minutes);

}  // namespace tavlo::core::calendar
