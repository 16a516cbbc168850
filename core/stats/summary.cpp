/*
 * Turns the store's records into the hub's overview and into one calendar month's totals, and
 * writes both as JSON. summary makes one pass over the dictation records. It adds up lifetime
 * totals, today's totals and per-day buckets for the last 70 local days, then derives speed, time
 * saved, the last seven days and the streak from those sums. monthly_summary keeps the records of
 * one local year and month and counts the three activity logs with count_in_month. Both copy the
 * caller's counts of other stores through unchanged, and both place every time on a local day with
 * the same offset, so the caller must pass the offset it uses everywhere else.
 */
#include "core/stats/summary.h"

#include <array>
#include <cmath>
#include <limits>
#include <set>

#include "core/calendar/calendar.h"
#include "core/stats/stats_store.h"

namespace tavlo::core::stats {

namespace {

// The heatmap window: index 69 holds today and index 0 the day 69 days earlier.
constexpr std::int64_t kHeatmapDays = 70;
// The last-seven lists are the tail of the 70-day arrays, so they never disagree with the heatmap.
constexpr std::int64_t kLastDays = 7;

double speaking_secs(const SessionRecord& r) { return static_cast<double>(r.duration_ms) / 1000.0; }

// With no active days the average is 0 instead of a division by zero.
double average_per_day(double total, std::size_t days) {
  return days == 0 ? 0.0 : total / static_cast<double>(days);
}

json::Json floats(const std::vector<double>& values) {
  json::Json a = json::Json::array();
  for (double v : values) a.push_back(json::number(v));
  return a;
}

}  // namespace

std::uint32_t words_per_minute(std::uint64_t words, double speaking_secs) {
  // The negated test also rejects a NaN duration. Example: 150 words in 90 s gives 150 / 1.5 =
  // 100.
  if (words == 0 || !(speaking_secs > 0.0)) return 0;
  const double wpm = std::round(static_cast<double>(words) / (speaking_secs / 60.0));
  constexpr double kMax = static_cast<double>(std::numeric_limits<std::uint32_t>::max());
  // Written as a negation so that a huge or infinite quotient from a tiny duration saturates
  // instead of overflowing the cast.
  if (!(wpm < kMax)) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(wpm);
}

double time_saved_secs(std::uint64_t words, double speaking_secs) {
  // Example: 90 words in 60 s takes 90 / 45 * 60 = 120 s to type, so 60 s are saved. Speaking
  // slower than 45 words per minute is clamped to 0.
  const double saved = (static_cast<double>(words) / kTypingWordsPerMinute) * 60.0 - speaking_secs;
  return saved < 0.0 ? 0.0 : saved;
}

std::int64_t local_day(std::uint64_t ts_unix, std::int32_t offset_minutes) {
  // Times are signed in the day arithmetic; a stored time beyond the signed range wraps as
  // the conversion does everywhere else in the system.
  return calendar::local_day(static_cast<std::int64_t>(ts_unix), offset_minutes);
}

YearMonth local_year_month(std::uint64_t ts_unix, std::int32_t offset_minutes) {
  // Only the year and month of the civil date are kept.
  const calendar::CivilDate date = calendar::civil_from_days(local_day(ts_unix, offset_minutes));
  return YearMonth{static_cast<std::int32_t>(date.year), date.month};
}

std::uint64_t count_in_month(const std::vector<std::uint64_t>& times, std::int32_t year,
                             std::uint32_t month, std::int32_t offset_minutes) {
  const YearMonth wanted{year, month};
  std::uint64_t n = 0;
  for (std::uint64_t t : times)
    if (local_year_month(t, offset_minutes) == wanted) ++n;
  return n;
}

StatsSummary StatsStore::summary(std::int32_t offset_minutes, std::uint64_t now,
                                 const LifetimeCounts& counts) const {
  StatsSummary s;
  const std::int64_t today = local_day(now, offset_minutes);
  // Value-initialised, so days without dictation stay 0.
  std::array<std::uint64_t, kHeatmapDays> day_words{};
  std::array<double, kHeatmapDays> day_secs{};
  double today_secs = 0;
  std::set<std::int64_t> active_days;

  for (const auto& r : sessions) {
    // Non-dictation records add neither words, time nor active days.
    if (!r.is_dictation()) continue;
    const double secs = speaking_secs(r);
    s.total_words += r.words;
    s.total_sessions += 1;
    s.total_speaking_secs += secs;
    const std::int64_t d = local_day(r.ts_unix, offset_minutes);
    // This set holds every day with dictation, not only days in the window, because the streak and
    // the per-day average need the whole history.
    active_days.insert(d);
    if (d == today) {
      s.words_today += r.words;
      today_secs += secs;
    }
    // Both are day numbers of 64-bit times, far from the ends of the signed range.
    const std::int64_t ago = today - d;
    // Example: today 20000 and a record on day 19995 give ago 5 and index 64. Records dated after
    // today or more than 69 days back still count in the totals but in no bucket.
    if (ago >= 0 && ago < kHeatmapDays) {
      day_words[kHeatmapDays - 1 - ago] += r.words;
      day_secs[kHeatmapDays - 1 - ago] += secs;
    }
  }

  s.avg_wpm = words_per_minute(s.total_words, s.total_speaking_secs);
  s.time_saved_secs = time_saved_secs(s.total_words, s.total_speaking_secs);
  s.wpm_today = words_per_minute(s.words_today, today_secs);
  s.time_saved_today_secs = time_saved_secs(s.words_today, today_secs);

  s.heatmap_words.assign(day_words.begin(), day_words.end());
  for (std::int64_t i = 0; i < kHeatmapDays; ++i)
    s.heatmap_time_saved.push_back(time_saved_secs(day_words[i], day_secs[i]));
  // The last 7 entries, today last.
  s.last7_words.assign(s.heatmap_words.end() - kLastDays, s.heatmap_words.end());
  s.last7_time_saved.assign(s.heatmap_time_saved.end() - kLastDays, s.heatmap_time_saved.end());

  // A streak survives a day on which the user has not dictated yet.
  std::int64_t day = active_days.count(today) ? today : today - 1;
  // Counts back over consecutive active days. With today, yesterday and three days ago active, the
  // streak is 2. The count saturates instead of wrapping.
  while (active_days.count(day)) {
    if (s.day_streak < std::numeric_limits<std::uint32_t>::max()) ++s.day_streak;
    --day;
  }
  // The average is over active days, not calendar days. Example: 600 s saved over 3 active days
  // gives 200.
  s.avg_time_saved_secs = average_per_day(s.time_saved_secs, active_days.size());

  // These come from the store's counters, which clearing history does not lower.
  s.lifetime_emails_drafted = lifetime_emails_drafted;
  s.lifetime_emails_sent = lifetime_emails_sent;
  s.lifetime_whatsapp_drafted = lifetime_whatsapp_drafted;
  s.lifetime_whatsapp_sent = lifetime_whatsapp_sent;
  s.lifetime_snippets_expanded = lifetime_snippets_expanded;
  s.counts = counts;
  return s;
}

MonthlySummary StatsStore::monthly_summary(std::int32_t year, std::uint32_t month,
                                           std::int32_t offset_minutes,
                                           const MonthCounts& counts) const {
  MonthlySummary m;
  m.year = year;
  m.month = month;
  const YearMonth wanted{year, month};
  std::set<std::int64_t> active_days;
  for (const auto& r : sessions) {
    // The month of each record is its local month under the same offset as the request.
    if (!r.is_dictation() || local_year_month(r.ts_unix, offset_minutes) != wanted) continue;
    m.total_words += r.words;
    m.total_sessions += 1;
    m.total_speaking_secs += speaking_secs(r);
    // The month's active days, which divide the time saved below.
    active_days.insert(local_day(r.ts_unix, offset_minutes));
  }
  m.avg_wpm = words_per_minute(m.total_words, m.total_speaking_secs);
  m.time_saved_secs = time_saved_secs(m.total_words, m.total_speaking_secs);
  m.avg_time_saved_secs = average_per_day(m.time_saved_secs, active_days.size());
  // The logs hold bare times, so each is converted with the same offset as the records.
  m.emails = count_in_month(email_activity_log, year, month, offset_minutes);
  m.whatsapp = count_in_month(whatsapp_activity_log, year, month, offset_minutes);
  m.snippets_expanded = count_in_month(snippet_activity_log, year, month, offset_minutes);
  m.counts = counts;
  return m;
}

// Doubles go through json::number and integers are assigned directly. The caller's counts are
// flattened into the same object, next to the store's own counters.
json::Json StatsSummary::to_json() const {
  json::Json j = json::Json::object();
  j["total_words"] = total_words;
  j["total_sessions"] = total_sessions;
  j["total_speaking_secs"] = json::number(total_speaking_secs);
  j["avg_wpm"] = avg_wpm;
  j["words_today"] = words_today;
  j["wpm_today"] = wpm_today;
  j["day_streak"] = day_streak;
  j["time_saved_secs"] = json::number(time_saved_secs);
  j["time_saved_today_secs"] = json::number(time_saved_today_secs);
  j["avg_time_saved_secs"] = json::number(avg_time_saved_secs);
  j["last7_words"] = last7_words;
  j["last7_time_saved"] = floats(last7_time_saved);
  j["heatmap_words"] = heatmap_words;
  j["heatmap_time_saved"] = floats(heatmap_time_saved);
  j["lifetime_emails_drafted"] = lifetime_emails_drafted;
  j["lifetime_emails_sent"] = lifetime_emails_sent;
  j["lifetime_whatsapp_drafted"] = lifetime_whatsapp_drafted;
  j["lifetime_whatsapp_sent"] = lifetime_whatsapp_sent;
  j["lifetime_snippets_expanded"] = lifetime_snippets_expanded;
  j["lifetime_tasks_completed"] = counts.lifetime_tasks_completed;
  j["lifetime_cloud_actions"] = counts.lifetime_cloud_actions;
  j["lifetime_notes_created"] = counts.lifetime_notes_created;
  j["lifetime_recordings_made"] = counts.lifetime_recordings_made;
  j["lifetime_reference_docs_opened"] = counts.lifetime_reference_docs_opened;
  j["lifetime_documents_generated"] = counts.lifetime_documents_generated;
  return j;
}

// The month reply names the other stores' counts without the lifetime_ prefix used in the
// overview.
json::Json MonthlySummary::to_json() const {
  json::Json j = json::Json::object();
  j["year"] = year;
  j["month"] = month;
  j["total_words"] = total_words;
  j["total_sessions"] = total_sessions;
  j["total_speaking_secs"] = json::number(total_speaking_secs);
  j["avg_wpm"] = avg_wpm;
  j["time_saved_secs"] = json::number(time_saved_secs);
  j["avg_time_saved_secs"] = json::number(avg_time_saved_secs);
  j["tasks_completed"] = counts.tasks_completed;
  j["emails"] = emails;
  j["whatsapp"] = whatsapp;
  j["snippets_expanded"] = snippets_expanded;
  j["cloud_actions"] = counts.cloud_actions;
  j["notes_created"] = counts.notes_created;
  j["recordings_made"] = counts.recordings_made;
  j["reference_docs_opened"] = counts.reference_docs_opened;
  j["documents_generated"] = counts.documents_generated;
  return j;
}

}  // namespace tavlo::core::stats
