// Which closed calendar month the monthly usage report last dealt with (usage_insights.json,
// label "usage_insights"), so that a month is reported at most once, and the two month helpers
// that the report, the cloud history and the monthly statistics share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "core/json/reader.h"
#include "core/storage/io_error.h"

namespace tavlo::core::usage_insights {

inline constexpr std::string_view kFileName = "usage_insights.json";
inline constexpr std::string_view kLabel = "usage_insights";

struct UsageInsightsState {
  // Key of the last closed month reported or skipped ("2025-11"); none when none was.
  std::optional<std::string> last_sent_month;

  static UsageInsightsState from_json(const json::ObjectReader& r);
  json::Json to_json() const;

  // Never fails: a missing, locked or unparsable file gives the default (no month).
  static UsageInsightsState load(const std::filesystem::path& path);
  storage::IoStatus save(const std::filesystem::path& path) const;

  bool operator==(const UsageInsightsState&) const = default;
};

struct YearMonth {
  std::int32_t year = 1970;
  std::uint32_t month = 1;  // 1..12
  bool operator==(const YearMonth&) const = default;
};

// The month before the local month of `now`. `offset_minutes` is minutes behind UTC, as the
// web front end reports it (positive west of Greenwich). Years beyond the 32-bit range, which
// only absurd times reach, are clamped to it.
YearMonth previous_closed_month(std::int64_t now, std::int32_t offset_minutes);

// "YYYY-MM": the year with at least four digits and the month with at least two, zero-padded.
std::string month_key(std::int32_t year, std::uint32_t month);

}  // namespace tavlo::core::usage_insights
