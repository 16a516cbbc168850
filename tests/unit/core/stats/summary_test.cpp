/*
 * Tests the summary arithmetic of the statistics store: the words-per-minute and time-saved rates,
 * how timestamps fall into local days and months under a minute offset, the day streak, the 70-day
 * heatmap with its last-7 tail, monthly figures, and the key order of the summary JSON. Each test
 * fills a StatsStore through its record calls, then calls summary or monthly_summary with an
 * offset in minutes and a current timestamp. The offset is subtracted from UTC, so -120 is two
 * hours east and 120 two hours west. Expected values come from a typing baseline of 45 words per
 * minute.
 */
#include "core/stats/summary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "core/stats/stats_store.h"

namespace tavlo::core::stats {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;

constexpr std::uint64_t kDay = 86'400;
// 2024-03-15 00:00:00 UTC, a Friday; local day 19797.
constexpr std::uint64_t kMidnight = 1'710'460'800;
// Noon keeps "now" twelve hours from either day edge, so whole-day steps back from it land on
// distinct local days at offset 0.
constexpr std::uint64_t kNoon = kMidnight + kDay / 2;

// Records a dictation with fixed text, five chars per word and both trailing optionals empty; each
// call here counts in the dictation figures.
void session(StatsStore& s, std::uint64_t ts, std::uint32_t words, std::uint32_t duration_ms) {
  s.record(words, duration_ms, words * 5, ts, "some text", std::nullopt, std::nullopt);
}

// Time saved is words / 45 * 60 minus the speaking seconds, floored at zero: 100 words in 40 s
// gives 133.3 - 40 = 93.3 s and 150 wpm.
TEST(StatsRates, WordsPerMinuteAndTimeSaved) {
  const struct {
    std::uint64_t words;
    double secs;
    std::uint32_t wpm;
    double saved;
  } cases[] = {
      {100, 40, 150, 100.0 / 45 * 60 - 40},
      {5, 120, 3, 0},     // 2.5 wpm rounds away from zero, not to the even 2
      {1, 24, 3, 0},      // 2.5 again
      {7, 120, 4, 0},     // 3.5
      {90, 60, 90, 60},
      {30, 60, 30, 0},    // not -20
      {0, 60, 0, 0},
      {10, 0, 0, 10.0 / 45 * 60},
      {10, -1, 0, 10.0 / 45 * 60 + 1},
  };
  // Zero or negative seconds give 0 wpm, and negative seconds are not clamped in time saved: 10
  // words in -1 s saves 13.33 + 1 s.
  for (const auto& c : cases) {
    EXPECT_EQ(words_per_minute(c.words, c.secs), c.wpm) << c.words << " in " << c.secs;
    EXPECT_DOUBLE_EQ(time_saved_secs(c.words, c.secs), c.saved) << c.words << " in " << c.secs;
  }
  // Divided by 45 first, then multiplied: 1 / 45 * 60 is 1.3333333333333335 in binary floating
  // point, while 60 / 45 would be 1.3333333333333333.
  EXPECT_EQ(time_saved_secs(1, 0), 1.3333333333333335);
  EXPECT_EQ(time_saved_secs(2, 0), 2.666666666666667);
  // 10^12 words in a millisecond saturates at the uint32 maximum instead of wrapping.
  EXPECT_EQ(words_per_minute(1'000'000'000'000, 0.001), std::numeric_limits<std::uint32_t>::max());
}

// With no sessions, every figure is zero and the lists still have their full lengths of 70 and 7.
// The lifetime counters still arrive, both from the store's own email count and from the counts
// passed in.
TEST(StatsSummaryTest, EmptyStoreStillCopiesTheCounters) {
  StatsStore s;
  s.record_email_drafted(1);
  LifetimeCounts counts;
  counts.lifetime_tasks_completed = 4;
  counts.lifetime_documents_generated = 9;
  const StatsSummary sum = s.summary(0, kNoon, counts);
  EXPECT_EQ(sum.total_words, 0u);
  EXPECT_EQ(sum.total_sessions, 0u);
  EXPECT_EQ(sum.total_speaking_secs, 0.0);
  EXPECT_EQ(sum.avg_wpm, 0u);
  EXPECT_EQ(sum.day_streak, 0u);
  EXPECT_EQ(sum.avg_time_saved_secs, 0.0);
  EXPECT_EQ(sum.heatmap_words, std::vector<std::uint64_t>(70, 0));
  EXPECT_EQ(sum.heatmap_time_saved, std::vector<double>(70, 0.0));
  EXPECT_EQ(sum.last7_words, std::vector<std::uint64_t>(7, 0));
  EXPECT_EQ(sum.last7_time_saved, std::vector<double>(7, 0.0));
  EXPECT_EQ(sum.lifetime_emails_drafted, 1u);
  const json::Json j = sum.to_json();
  EXPECT_EQ(j["lifetime_tasks_completed"], 4u);
  EXPECT_EQ(j["lifetime_documents_generated"], 9u);
}

// Clips, transform captures and a session carrying a cloud_instruction must leave the summary
// byte-for-byte the same as with the single plain dictation.
TEST(StatsSummaryTest, OnlyDictationSessionsCount) {
  StatsStore s;
  session(s, kNoon, 90, 60'000);
  const std::string before = json::compact(s.summary(0, kNoon, {}).to_json());
  s.record_clip("a clip of words", std::nullopt, kNoon, std::nullopt);
  s.record_transform_capture("a capture", {TransformKind::Shorten, "cap"}, kNoon, std::nullopt);
  session(s, kNoon, 50, 1000);
  s.sessions.back().cloud_instruction = "ask the cloud";
  EXPECT_EQ(json::compact(s.summary(0, kNoon, {}).to_json()), before);

  // Clearing the text keeps a session in every figure.
  s.clear_history();
  // Expiring text 400 days on, after clearing history, still keeps the session's words and seconds
  // in every figure.
  s.expire_old_text(kNoon + 400 * kDay, 0);
  EXPECT_EQ(json::compact(s.summary(0, kNoon, {}).to_json()), before);
  const StatsSummary sum = s.summary(0, kNoon, {});
  EXPECT_EQ(sum.total_words, 90u);
  EXPECT_EQ(sum.total_sessions, 1u);
  EXPECT_EQ(sum.words_today, 90u);
  EXPECT_EQ(sum.wpm_today, 90u);
  // 90 words would take 120 s at 45 wpm; spoken in 60 s, that saves 60 s.
  EXPECT_EQ(sum.time_saved_today_secs, 60.0);
}

// Per day, the two days would save 60 s and 0 s, since 30 words in 60 s is clamped from -20. The
// total comes instead from 120 words in 120 s, giving 160 - 120 = 40 s. The average divides it by
// the two active days.
TEST(StatsSummaryTest, TotalTimeSavedComesFromTheTotalsNotTheDays) {
  StatsStore s;
  session(s, kNoon - kDay, 90, 60'000);
  session(s, kNoon, 30, 60'000);
  const StatsSummary sum = s.summary(0, kNoon, {});
  EXPECT_THAT(sum.last7_time_saved, ElementsAre(0, 0, 0, 0, 0, 60, 0));
  EXPECT_THAT(sum.last7_words, ElementsAre(0, 0, 0, 0, 0, 90, 30));
  EXPECT_DOUBLE_EQ(sum.time_saved_secs, (120.0 / 45) * 60 - 120);  // 40
  EXPECT_DOUBLE_EQ(sum.avg_time_saved_secs, sum.time_saved_secs / 2);
  EXPECT_EQ(sum.total_speaking_secs, 120.0);
  EXPECT_EQ(sum.avg_wpm, 60u);
  EXPECT_EQ(sum.day_streak, 2u);
}

// Local day is the floor of (ts - offset * 60) / 86400, so times before the epoch give negative
// days, as in the -1 cases.
TEST(StatsCalendar, LocalDaysAroundMidnight) {
  const std::int64_t day = static_cast<std::int64_t>(kMidnight / kDay);
  const struct {
    std::uint64_t ts;
    std::int32_t offset;
    std::int64_t local;
  } cases[] = {
      {kMidnight - 30 * 60, 0, day - 1},     // 23:30 UTC
      {kMidnight - 30 * 60, -120, day},      // 01:30 two hours east: the next day
      {kMidnight - 30 * 60, 120, day - 1},   // 21:30 two hours west: the same day
      {kMidnight + 30 * 60, 120, day - 1},   // 00:30 UTC is 22:30 the evening before
      {kMidnight + 30 * 60, -120, day},
      {kMidnight + 2 * 3600 - 1, 120, day - 1},
      {kMidnight + 2 * 3600, 120, day},      // local midnight exactly
      {kMidnight - 2 * 3600, -120, day},
      {kMidnight - 2 * 3600 - 1, -120, day - 1},
      {0, 0, 0},
      {0, 1, -1},                            // one minute before local 1970-01-01
      {59, 1, -1},
      {60, 1, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(local_day(c.ts, c.offset), c.local) << c.ts << " at " << c.offset;

  // The same session counts for today or yesterday by the offset.
  StatsStore s;
  // The session is 23:30 UTC. Two hours east it is 01:30 local on the same day as now (03:00), so
  // it counts. Two hours west it is 21:30 the evening before: it is not today when now is 01:00
  // local, but is today when now is 23:00 local.
  session(s, kMidnight - 30 * 60, 12, 6000);
  EXPECT_EQ(s.summary(-120, kMidnight + 3600, {}).words_today, 12u);
  EXPECT_EQ(s.summary(120, kMidnight + 3 * 3600, {}).words_today, 0u);
  EXPECT_EQ(s.summary(120, kMidnight + 3600, {}).words_today, 12u);
}

// The streak counts consecutive days back from today, or from yesterday when today has none yet.
// Future days break nothing and add nothing, repeated sessions on one day count once, and the
// count is not cut at the heatmap's 70 days.
TEST(StatsSummaryTest, DayStreak) {
  const struct {
    std::vector<int> days_ago;
    std::uint32_t streak;
  } cases[] = {
      {{0, 1, 3}, 2},
      {{1, 2}, 2},        // survives a day not yet dictated
      {{2}, 0},
      {{}, 0},
      {{0}, 1},
      {{0, 0, 0}, 1},
      {{-1, 0}, 1},       // a future day does not extend the streak
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 80}, 11},
      {{75, 74, 73, 72, 71, 70, 69, 68, 67, 66, 65, 64, 63, 62, 61, 60, 59, 58, 57, 56, 55, 54,
        53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32,
        31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10,
        9, 8, 7, 6, 5, 4, 3, 2, 1},
       75},               // longer than the heatmap
  };
  for (const auto& c : cases) {
    StatsStore s;
    for (int ago : c.days_ago) session(s, kNoon - ago * static_cast<std::int64_t>(kDay), 3, 1000);
    EXPECT_EQ(s.summary(0, kNoon, {}).day_streak, c.streak) << ::testing::PrintToString(c.days_ago);
  }
}

// Heatmap cell 69 is today and cell 0 is 69 days ago. A session 70 days ago or tomorrow misses the
// heatmap but still counts in totals, sessions and active days.
TEST(StatsSummaryTest, HeatmapEdges) {
  StatsStore s;
  session(s, kNoon - 69 * kDay, 1, 60'000);
  session(s, kNoon - 70 * kDay, 90, 60'000);
  session(s, kNoon + kDay, 1000, 60'000);
  session(s, kNoon, 7, 60'000);
  session(s, kMidnight, 8, 60'000);  // first second of today
  session(s, kMidnight - 1, 9, 60'000);  // last second of yesterday
  const StatsSummary sum = s.summary(0, kNoon, {});
  ASSERT_EQ(sum.heatmap_words.size(), 70u);
  EXPECT_EQ(sum.heatmap_words[0], 1u);
  // Cell 68 holds only the 9 words at 23:59:59 yesterday, while today's cell takes 7 + 8 = 15.
  EXPECT_EQ(sum.heatmap_words[68], 9u);
  EXPECT_EQ(sum.heatmap_words[69], 15u);
  std::uint64_t in_heatmap = 0;
  for (auto w : sum.heatmap_words) in_heatmap += w;
  EXPECT_EQ(in_heatmap, 1u + 9 + 15);
  EXPECT_EQ(sum.total_words, 1u + 90 + 1000 + 7 + 8 + 9);
  EXPECT_EQ(sum.total_sessions, 6u);
  EXPECT_EQ(sum.words_today, 15u);
  EXPECT_EQ(sum.day_streak, 2u);
  // Active days: 69 and 70 days ago, tomorrow, today, yesterday.
  EXPECT_DOUBLE_EQ(sum.avg_time_saved_secs, sum.time_saved_secs / 5);
  // The last-seven lists are the heatmap's final seven cells, 63 to 69.
  EXPECT_EQ(sum.last7_words, std::vector<std::uint64_t>(sum.heatmap_words.begin() + 63,
                                                        sum.heatmap_words.end()));
  // Per-cell time saved uses that day's summed words and seconds: 15 words over two 60 s sessions.
  EXPECT_EQ(sum.heatmap_time_saved[69], time_saved_secs(15, 120));
}

// At offset 60, epoch second 0 is 23:00 local on 1969-12-31. The 2100 case checks that century
// years not divisible by 400 get no 29 February.
TEST(StatsCalendar, LocalYearMonth) {
  const struct {
    std::uint64_t ts;
    std::int32_t offset;
    YearMonth ym;
  } cases[] = {
      {951'868'800, 0, {2000, 3}},
      {951'868'799, 0, {2000, 2}},
      {0, 0, {1970, 1}},
      {0, 60, {1969, 12}},
      {1'704'067'199, -60, {2024, 1}},
      {1'704'067'199, 0, {2023, 12}},
      {1'709'164'800, 0, {2024, 2}},   // 2024-02-29, a leap day
      {4'107'542'400, 0, {2100, 3}},   // 2100 is not a leap year: 1 March follows 28 February
  };
  for (const auto& c : cases) EXPECT_EQ(local_year_month(c.ts, c.offset), c.ym) << c.ts;
}

// One hour east, kAprilLocal - 1 is 23:59:59 on 31 March locally, while the other two are April.
// At offset 0 all three are 31 March UTC. Month 13 matches nothing rather than wrapping into the
// next year.
TEST(StatsCalendar, CountInMonthAtTheEdges) {
  // March 2024 in a zone one hour east (offset -60): local 2024-04-01 00:00 is 23:00 UTC.
  constexpr std::uint64_t kAprilLocal = 1'711'926'000;
  const std::vector<std::uint64_t> times{kAprilLocal - 1, kAprilLocal, kAprilLocal + 5};
  EXPECT_EQ(count_in_month(times, 2024, 3, -60), 1u);
  EXPECT_EQ(count_in_month(times, 2024, 4, -60), 2u);
  EXPECT_EQ(count_in_month(times, 2024, 3, 0), 3u);
  EXPECT_EQ(count_in_month(times, 2024, 13, 0), 0u);
  EXPECT_EQ(count_in_month({}, 2024, 3, 0), 0u);
}

TEST(StatsMonthly, CountsSessionsAndLogsOfTheMonth) {
  StatsStore s;
  constexpr std::uint64_t kMarch10 = 1'710'072'000;  // 2024-03-10 12:00 UTC
  session(s, kMarch10, 90, 60'000);
  session(s, kMarch10 + 3600, 30, 60'000);
  session(s, kMarch10 + 2 * kDay, 45, 60'000);
  session(s, kMarch10 + 30 * kDay, 1000, 1000);  // April
  s.record_clip("march clip", std::nullopt, kMarch10, std::nullopt);
  s.record_email_drafted(kMarch10);
  s.record_email_sent(kMarch10 + 1);
  s.record_whatsapp_sent(kMarch10 + 30 * kDay);
  s.record_snippet_expanded(kMarch10);
  MonthCounts counts;
  counts.cloud_actions = 3;

  // March holds three sessions: 165 words in 180 s gives 55 wpm. Time saved is 220 - 180 = 40 s,
  // and the average divides it by the two active days, 10 and 12 March. The clip counts for
  // nothing, emails add drafted and sent, and cloud_actions passes straight through from counts.
  const MonthlySummary m = s.monthly_summary(2024, 3, 0, counts);
  EXPECT_EQ(m.total_words, 165u);
  EXPECT_EQ(m.total_sessions, 3u);
  EXPECT_EQ(m.total_speaking_secs, 180.0);
  EXPECT_EQ(m.avg_wpm, 55u);
  EXPECT_DOUBLE_EQ(m.time_saved_secs, (165.0 / 45) * 60 - 180);
  EXPECT_DOUBLE_EQ(m.avg_time_saved_secs, m.time_saved_secs / 2);
  EXPECT_EQ(m.emails, 2u);
  EXPECT_EQ(m.whatsapp, 0u);
  EXPECT_EQ(m.snippets_expanded, 1u);
  EXPECT_EQ(json::compact(m.to_json()),
            json::compact(json::Json::parse(R"({"year":2024,"month":3,"total_words":165,)"
                                            R"("total_sessions":3,"total_speaking_secs":180.0,)"
                                            R"("avg_wpm":55,"time_saved_secs":40.0,)"
                                            R"("avg_time_saved_secs":20.0,"tasks_completed":0,)"
                                            R"("emails":2,"whatsapp":0,"snippets_expanded":1,)"
                                            R"("cloud_actions":3,"notes_created":0,)"
                                            R"("recordings_made":0,"reference_docs_opened":0,)"
                                            R"("documents_generated":0})")));

  // A month without sessions reports an average of zero instead of dividing by zero active days.
  const MonthlySummary empty_month = s.monthly_summary(2024, 5, 0, {});
  EXPECT_EQ(empty_month.total_sessions, 0u);
  EXPECT_EQ(empty_month.avg_time_saved_secs, 0.0);
  const MonthlySummary april = s.monthly_summary(2024, 4, 0, {});
  EXPECT_EQ(april.whatsapp, 1u);
  EXPECT_EQ(april.total_sessions, 1u);
  const MonthlySummary no_month = s.monthly_summary(2024, 13, 0, {});
  EXPECT_EQ(no_month.total_words + no_month.emails + no_month.whatsapp, 0u);
}

// The reply keeps a fixed key order, not alphabetical. On an empty store the time-saved heatmap
// holds 0.0 as doubles in all cells.
TEST(StatsSummaryTest, ReplyKeyOrder) {
  StatsStore s;
  const json::Json j = s.summary(0, kNoon, {}).to_json();
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_THAT(keys,
              ElementsAre("total_words", "total_sessions", "total_speaking_secs", "avg_wpm",
                          "words_today", "wpm_today", "day_streak", "time_saved_secs",
                          "time_saved_today_secs", "avg_time_saved_secs", "last7_words",
                          "last7_time_saved", "heatmap_words", "heatmap_time_saved",
                          "lifetime_emails_drafted", "lifetime_emails_sent",
                          "lifetime_whatsapp_drafted", "lifetime_whatsapp_sent",
                          "lifetime_snippets_expanded", "lifetime_tasks_completed",
                          "lifetime_cloud_actions", "lifetime_notes_created",
                          "lifetime_recordings_made", "lifetime_reference_docs_opened",
                          "lifetime_documents_generated"));
  EXPECT_THAT(j["heatmap_time_saved"], Each(json::Json(0.0)));
}

}  // namespace
}  // namespace tavlo::core::stats
