/*
 * Tests the calendar functions that convert between civil dates and day numbers counted from
 * 1970-01-01 (day 0), give weekdays with 0 as Sunday, and turn Unix seconds plus a minute offset
 * behind UTC into local day numbers and back. Known dates pin the values, a day-by-day loop checks
 * that the conversions invert each other, and cases at the ends of the 64-bit range check they do
 * not overflow.
 */
#include "core/calendar/calendar.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace {

namespace cal = tavlo::core::calendar;

TEST(Calendar, KnownDates) {
  struct Case {
    cal::CivilDate date;
    std::int64_t days;
    unsigned weekday;
  };
  // Day numbers and weekdays as the system's own date tool reports them.
  const std::vector<Case> cases = {
      {{1970, 1, 1}, 0, 4},
      {{1969, 12, 31}, -1, 3},
      {{2000, 2, 29}, 11016, 2},
      {{1900, 3, 1}, -25508, 4},
      {{2025, 1, 15}, 20103, 3},
      {{2028, 2, 29}, 21243, 2},
      {{0, 3, 1}, -719468, 3},
      {{-1, 12, 31}, -719529, 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cal::days_from_civil(c.date.year, c.date.month, c.date.day), c.days) << c.days;
    EXPECT_EQ(cal::civil_from_days(c.days), c.date) << c.days;
    EXPECT_EQ(cal::weekday(c.days), c.weekday) << c.days;
  }
}

TEST(Calendar, RoundTripsDayByDayAcrossCenturies) {
  cal::CivilDate prev = cal::civil_from_days(-800'001);
  // Walks 1.6 million consecutive days, well over four thousand years, and checks each date
  // converts back to its day number.
  for (std::int64_t d = -800'000; d <= 800'000; ++d) {
    const cal::CivilDate date = cal::civil_from_days(d);
    ASSERT_EQ(cal::days_from_civil(date.year, date.month, date.day), d);
    ASSERT_GE(date.day, 1u);
    ASSERT_LE(date.day, cal::days_in_month(date.year, date.month));
    // Each day follows the previous one: next day of the month, or the first of the next.
    if (date.day == 1) {
      ASSERT_EQ(prev.day, cal::days_in_month(prev.year, prev.month)) << d;
    } else {
      ASSERT_EQ(date.day, prev.day + 1) << d;
      ASSERT_EQ(date.month, prev.month);
    }
    prev = date;
  }
}

TEST(Calendar, DayPastMonthEndRollsOver) {
  EXPECT_EQ(cal::days_from_civil(2025, 2, 29), cal::days_from_civil(2025, 3, 1));
  EXPECT_NE(cal::days_from_civil(2024, 2, 29), cal::days_from_civil(2024, 3, 1));
  EXPECT_EQ(cal::days_in_month(1900, 2), 28u);
  EXPECT_EQ(cal::days_in_month(2000, 2), 29u);
  // A month out of range has 0 days.
  EXPECT_EQ(cal::days_in_month(2025, 13), 0u);
}

TEST(Calendar, LocalDayFloorsAndAppliesOffsetBehindUtc) {
  struct Case {
    std::int64_t ts;
    std::int32_t offset;
    std::int64_t day;
  };
  // Offsets are minutes behind UTC, so 60 moves Unix time 0 back an hour, to day -1.
  const std::vector<Case> cases = {
      {0, 0, 0},
      {-1, 0, -1},
      {86'399, 0, 0},
      {86'400, 0, 1},
      {0, 60, -1},       // an hour west of UTC it is still 31 December
      {0, -60, 0},
      {82'800, -60, 1},  // 23:00 UTC is midnight an hour east
      {-86'400, 0, -1},
      {-86'401, 0, -2},
      {std::numeric_limits<std::int64_t>::min(), 1'440, -106'751'991'167'302},
      {std::numeric_limits<std::int64_t>::max(), -1'440, 106'751'991'167'301},
  };
  for (const auto& c : cases) EXPECT_EQ(cal::local_day(c.ts, c.offset), c.day) << c.ts << " " << c.offset;
}

TEST(Calendar, LocalTimeToUnix) {
  // Day 20,103 starts at 20,103 × 86,400 = 1,736,899,200 seconds.
  EXPECT_EQ(cal::local_time_to_unix(20103, 17, 30, 0), 1'736'899'200 + 17 * 3600 + 30 * 60);
  // An offset of 300 minutes behind UTC adds five hours, turning 17:30 local into 22:30 UTC.
  EXPECT_EQ(cal::local_time_to_unix(20103, 17, 30, 300), 1'736'899'200 + 22 * 3600 + 30 * 60);
  EXPECT_EQ(cal::local_time_to_unix(0, 0, 0, -60), -3600);
  // Both results fall outside the 64-bit range, so nothing is returned.
  EXPECT_FALSE(cal::local_time_to_unix(106'751'991'167'300, 23, 59, 0).has_value());
  EXPECT_FALSE(cal::local_time_to_unix(-106'751'991'167'301, 0, 0, -60).has_value());
}

}  // namespace
