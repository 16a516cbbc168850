/*
 * Stores the last reported month through the shared JSON store helpers and derives month keys from
 * a timestamp. load falls back to a default state with no month. previous_closed_month turns the
 * time into a local civil date, then steps back one month.
 */
#include "core/usage_insights/usage_insights.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "core/calendar/calendar.h"
#include "core/json/nullable.h"
#include "core/storage/store_file.h"

namespace tavlo::core::usage_insights {

UsageInsightsState UsageInsightsState::from_json(const json::ObjectReader& r) {
  UsageInsightsState s;
  s.last_sent_month = r.optional<std::string>("last_sent_month");
  return s;
}

json::Json UsageInsightsState::to_json() const {
  json::Json j = json::Json::object();
  j["last_sent_month"] = json::or_null(last_sent_month);
  return j;
}

UsageInsightsState UsageInsightsState::load(const std::filesystem::path& path) {
  return storage::load_store<UsageInsightsState>(path, kLabel, UsageInsightsState{});
}

storage::IoStatus UsageInsightsState::save(const std::filesystem::path& path) const {
  return storage::save_store(path, kLabel, *this);
}

YearMonth previous_closed_month(std::int64_t now, std::int32_t offset_minutes) {
  const auto date = calendar::civil_from_days(calendar::local_day(now, offset_minutes));
  std::int64_t year = date.year;
  std::uint32_t month = date.month;
  // January steps back to December of the year before, e.g. a local date in 2025-01 gives {2024,
  // 12}.
  if (month == 1) {
    --year;
    month = 12;
  } else {
    --month;
  }
  year = std::clamp<std::int64_t>(year, std::numeric_limits<std::int32_t>::min(),
                                  std::numeric_limits<std::int32_t>::max());
  return {static_cast<std::int32_t>(year), month};
}

std::string month_key(std::int32_t year, std::uint32_t month) {
  char buf[32];
  // The width pads but never truncates, so year 12345 gives "12345-03" and a negative year keeps
  // its sign; 32 bytes hold any int32 year and uint32 month.
  std::snprintf(buf, sizeof buf, "%04d-%02u", year, month);
  return buf;
}

}  // namespace tavlo::core::usage_insights
