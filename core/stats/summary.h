// Statistics computed from the statistics store: the hub's overview (lifetime totals, today,
// the last 7 and 70 local days, the day streak) and the totals of one calendar month. Only
// dictation sessions count; speaking time is compared with typing at 45 words per minute to
// tell the time saved. Days are local: the offset is the minutes *behind* UTC that the web
// front end reports (120 two hours west, -60 one hour east).
#pragma once

#include <cstdint>
#include <vector>

#include "core/json/json.h"

namespace tavlo::core::stats {

inline constexpr double kTypingWordsPerMinute = 45.0;

// Counters of other stores, filled in by the caller and copied into the reply.
struct LifetimeCounts {
  std::uint64_t lifetime_tasks_completed = 0;
  std::uint64_t lifetime_cloud_actions = 0;
  std::uint64_t lifetime_notes_created = 0;
  std::uint64_t lifetime_recordings_made = 0;
  std::uint64_t lifetime_reference_docs_opened = 0;
  std::uint64_t lifetime_documents_generated = 0;
};

struct StatsSummary {
  std::uint64_t total_words = 0;
  std::uint64_t total_sessions = 0;
  double total_speaking_secs = 0;
  std::uint32_t avg_wpm = 0;
  std::uint64_t words_today = 0;
  std::uint32_t wpm_today = 0;
  std::uint32_t day_streak = 0;
  double time_saved_secs = 0;
  double time_saved_today_secs = 0;
  double avg_time_saved_secs = 0;
  std::vector<std::uint64_t> last7_words;       // 7 days, today last
  std::vector<double> last7_time_saved;
  std::vector<std::uint64_t> heatmap_words;     // 70 days, today last
  std::vector<double> heatmap_time_saved;
  std::uint64_t lifetime_emails_drafted = 0;
  std::uint64_t lifetime_emails_sent = 0;
  std::uint64_t lifetime_whatsapp_drafted = 0;
  std::uint64_t lifetime_whatsapp_sent = 0;
  std::uint64_t lifetime_snippets_expanded = 0;
  LifetimeCounts counts;

  json::Json to_json() const;
};

// Month counts of other stores, filled in by the caller (with count_in_month).
struct MonthCounts {
  std::uint64_t tasks_completed = 0;
  std::uint64_t cloud_actions = 0;
  std::uint64_t notes_created = 0;
  std::uint64_t recordings_made = 0;
  std::uint64_t reference_docs_opened = 0;
  std::uint64_t documents_generated = 0;
};

struct MonthlySummary {
  std::int32_t year = 0;
  std::uint32_t month = 0;
  std::uint64_t total_words = 0;
  std::uint64_t total_sessions = 0;
  double total_speaking_secs = 0;
  std::uint32_t avg_wpm = 0;
  double time_saved_secs = 0;
  double avg_time_saved_secs = 0;
  std::uint64_t emails = 0;
  std::uint64_t whatsapp = 0;
  std::uint64_t snippets_expanded = 0;
  MonthCounts counts;

  json::Json to_json() const;
};

// W / (S / 60), halves away from zero, saturating; 0 when W is 0 or S is not positive.
std::uint32_t words_per_minute(std::uint64_t words, double speaking_secs);

// (W / 45) * 60 - S, in that order, never below 0.
double time_saved_secs(std::uint64_t words, double speaking_secs);

// floor((ts - offset * 60) / 86,400): day 0 is 1 January 1970.
std::int64_t local_day(std::uint64_t ts_unix, std::int32_t offset_minutes);

struct YearMonth {
  std::int32_t year = 0;
  std::uint32_t month = 0;  // 1..12
  bool operator==(const YearMonth&) const = default;
};

YearMonth local_year_month(std::uint64_t ts_unix, std::int32_t offset_minutes);

// How many of `times` fall in the local year and month.
std::uint64_t count_in_month(const std::vector<std::uint64_t>& times, std::int32_t year,
                             std::uint32_t month, std::int32_t offset_minutes);

}  // namespace tavlo::core::stats
