// The statistics store through its slot: history pages with the count of what follows, the
// month's figures gathered from every store at a month's edge, the drafted e-mail count, and
// the daily expiry of old history texts (the first pass at once, the next a day later).
#include "app/hub/stats.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

#include "tests/support/eventually.h"
#include "tests/unit/app/hub/hub_fixture.h"

namespace tavlo::app::stats {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::stats::StatsStore;
using hub::test_support::kNow;

// Thirty days in seconds: 30 × 86,400 = 2,592,000, the retention the expiry cases pass.
constexpr std::uint64_t kThirtyDays = 2'592'000;
// 2024-03-01 03:00:00 UTC: still 29 February five hours west of UTC.
constexpr std::uint64_t kMarchFirst3am = 1'709'262'000;

class Stats : public hub::test_support::HubTest {
 protected:
  // Records "entry 0" (oldest) to "entry n-1", a second apart.
  static void record_entries(int n, const std::optional<std::string>& tag = std::nullopt) {
    // Texts run "entry 0" to "entry n-1" at times kNow to kNow + n - 1, so a newest-first page
    // lists the highest numbers first.
    hub::stats_slot().mutate([&](StatsStore& s) {
      for (int i = 0; i < n; ++i) s.record(2, 1000, 7, kNow + i, "entry " + std::to_string(i), std::nullopt, tag);
      return true;
    });
  }
  // Collects a page's texts in page order so a whole page compares in one expectation.
  static std::vector<std::string> texts(const HistoryPage& page) {
    std::vector<std::string> out;
    for (const auto& item : page.items) out.push_back(item.text);
    return out;
  }
};

TEST_F(Stats, PagesOfSixCountWhatFollows) {
  // Before fill_stores the slot holds no store, so a page is simply empty.
  EXPECT_EQ(history_page_for(std::nullopt, std::nullopt, 0, 6).items.size(), 0u);  // not loaded
  fill_stores();
  record_entries(14);

  const auto first = history_page_for(std::nullopt, std::nullopt, 0, kHistoryPageSize);
  EXPECT_EQ(texts(first), (std::vector<std::string>{"entry 13", "entry 12", "entry 11", "entry 10", "entry 9", "entry 8"}));
  // Fourteen entries, newest first: offset 0 takes entries 13 to 8 and leaves 14 - 6 = 8 to
  // follow.
  EXPECT_EQ(first.more, 8u);
  // ts_unix is kNow + 13; id and due_ts are null for a plain dictation entry.
  EXPECT_EQ(core::json::compact(first.items[0].to_json()), R"({"id":null,"text":"entry 13","due_ts":null,"ts_unix":1700000013})");
  // Offset 12 reaches the last two entries, so nothing follows.
  const auto last = history_page_for(std::nullopt, std::nullopt, 12, kHistoryPageSize);
  EXPECT_EQ(texts(last), (std::vector<std::string>{"entry 1", "entry 0"}));
  EXPECT_EQ(last.more, 0u);
  // An offset past the end gives an empty page with zero to follow.
  const auto past = history_page_for(std::nullopt, std::nullopt, 20, kHistoryPageSize);
  EXPECT_TRUE(past.items.empty());
  EXPECT_EQ(past.more, 0u);
  EXPECT_EQ(core::json::compact(past.to_json()), R"({"kind":"history","tag":null,"query":null,"items":[],"more":0})");
}

TEST_F(Stats, ASearchLooksThroughEveryTagAndMatchesWholeWords) {
  fill_stores();
  hub::stats_slot().mutate([](StatsStore& s) {
    s.record(3, 1000, 20, kNow, "Meetings, all day", std::nullopt, std::string("work"));
    s.record(1, 1000, 11, kNow + 1, "meetingroom", std::nullopt, std::nullopt);
    s.record(2, 1000, 11, kNow + 2, "the meeting", std::nullopt, std::string("home"));
    return true;
  });
  // Although the tag asked is "home", "Meetings, all day" from "work" is found too, with case
  // ignored; "meetingroom" is not, since the query must match a whole word.
  const auto page = history_page_for(std::string("home"), std::string("meeting"), 0, 6);
  EXPECT_EQ(texts(page), (std::vector<std::string>{"the meeting", "Meetings, all day"}));
  EXPECT_EQ(page.tag, "home");
  EXPECT_EQ(page.query, "meeting");
  // With no query the tag filters on its own, and "Work!" still matches "work".
  EXPECT_EQ(texts(history_page_for(std::string("Work!"), std::nullopt, 0, 6)), (std::vector<std::string>{"Meetings, all day"}));
}

// Five hours west of UTC (offset 300), 1 March 03:00 UTC is still February.
TEST_F(Stats, AMonthGathersEveryStoreInLocalTime) {
  fill_stores();
  hub::tasks_slot().mutate([](auto& s) {
    s.completion_log = {kMarchFirst3am, kMarchFirst3am + 5 * 3600};
    return true;
  });
  hub::notes_slot().mutate([](auto& s) {
    s.creation_log = {kMarchFirst3am};
    return true;
  });
  hub::recordings_slot().mutate([](auto& s) {
    s.creation_log = {kMarchFirst3am + 5 * 3600};
    return true;
  });
  hub::documents_slot().mutate([](auto& s) {
    s.open_log = {kMarchFirst3am, kMarchFirst3am, kMarchFirst3am + 86'400};
    return true;
  });
  hub::cloud_history_slot().mutate([](auto& s) {
    s.actions_by_month = {{"2024-03", 4}, {"2024-02", 1}};
    return true;
  });
  hub::stats_slot().mutate([](StatsStore& s) {
    s.record(90, 60'000, 400, kMarchFirst3am, "late in February", std::nullopt, std::nullopt);
    s.record(45, 30'000, 200, kMarchFirst3am + 6 * 3600, "in March", std::nullopt, std::nullopt);
    s.record_clip("a clip", std::nullopt, kMarchFirst3am + 6 * 3600, std::nullopt);
    s.record_email_drafted(kMarchFirst3am + 6 * 3600);
    return true;
  });

  // At offset 300 the base instant is 22:00 on the last day of February and +5 h is 03:00 on 1
  // March, so February gets one completion, the note, the two documents opened at the base instant
  // and the 90-word session, while the recording falls in March.
  const auto feb = monthly_stats(2024, 2, 300);
  EXPECT_EQ(feb.counts.tasks_completed, 1u);
  EXPECT_EQ(feb.counts.notes_created, 1u);
  EXPECT_EQ(feb.counts.recordings_made, 0u);
  EXPECT_EQ(feb.counts.reference_docs_opened, 2u);
  // Cloud actions come from the stored month keys as given: one under "2024-02", four under
  // "2024-03".
  EXPECT_EQ(feb.counts.cloud_actions, 1u);
  EXPECT_EQ(feb.total_words, 90u);
  EXPECT_EQ(feb.total_sessions, 1u);
  EXPECT_EQ(feb.emails, 0u);

  const auto march = monthly_stats(2024, 3, 300);
  EXPECT_EQ(march.counts.tasks_completed, 1u);
  EXPECT_EQ(march.counts.recordings_made, 1u);
  EXPECT_EQ(march.counts.reference_docs_opened, 1u);
  EXPECT_EQ(march.counts.cloud_actions, 4u);
  EXPECT_EQ(march.total_words, 45u);  // the clip does not count
  EXPECT_EQ(march.total_sessions, 1u);
  EXPECT_EQ(march.emails, 1u);
  // 45 words over 30,000 ms is half a minute, so 90 words a minute.
  EXPECT_EQ(march.avg_wpm, 90u);

  // At UTC the same completion is March's.
  EXPECT_EQ(monthly_stats(2024, 3, 0).counts.tasks_completed, 2u);
  // A month of 13 is echoed back as given and counts nothing.
  const auto odd = monthly_stats(2024, 13, 300);
  EXPECT_EQ(odd.year, 2024);
  EXPECT_EQ(odd.month, 13u);
  EXPECT_EQ(odd.total_sessions + odd.counts.tasks_completed, 0u);
}

TEST_F(Stats, StoresNotLoadedCountZero) {
  // Without fill_stores every slot is empty, and the month reports only its year and month with
  // zero totals.
  const auto empty = monthly_stats(2024, 3, 0);
  EXPECT_EQ(empty.year, 2024);
  EXPECT_EQ(empty.month, 3u);
  EXPECT_EQ(empty.total_words, 0u);
  // Filling only the task slot is enough for its figures to count; the other stores still add
  // nothing.
  hub::tasks_slot().fill({});
  hub::tasks_slot().mutate([](auto& s) {
    s.completion_log = {kMarchFirst3am};
    s.lifetime_completed = 7;
    return true;
  });
  EXPECT_EQ(monthly_stats(2024, 3, 0).counts.tasks_completed, 1u);
  EXPECT_EQ(lifetime_counts().lifetime_tasks_completed, 7u);
  record_email_drafted();  // no statistics store: nothing counted, nothing written
  EXPECT_FALSE(fs::exists(data_file("stats.json")));
}

TEST_F(Stats, ExpiryKeepsATextExactlyThirtyDaysOld) {
  fill_stores();
  hub::stats_slot().mutate([](StatsStore& s) {
    // kNow - kThirtyDays - 1 is one second past the retention and is the only session whose text
    // goes; exactly thirty days old and a future time are kept.
    s.record(4, 2000, 20, kNow - kThirtyDays - 1, "one second too old", std::string("app"), std::string("work"));
    s.record(4, 2000, 20, kNow - kThirtyDays, "exactly thirty days", std::nullopt, std::nullopt);
    s.record(4, 2000, 20, kNow + 60, "from the future", std::nullopt, std::nullopt);
    return true;
  });
  // No retention keeps every text: all three stay listed.
  sweep_expired_text(std::nullopt);
  EXPECT_EQ(history_page_for(std::nullopt, std::nullopt, 0, 6).items.size(), 3u);

  sweep_expired_text(kThirtyDays);
  EXPECT_EQ(texts(history_page_for(std::nullopt, std::nullopt, 0, 6)),
            (std::vector<std::string>{"from the future", "exactly thirty days"}));
  // The sweep writes the stats file; the expired session stays there with its text, app and tag
  // cleared.
  const auto saved = StatsStore::load(data_file("stats.json"));
  ASSERT_EQ(saved.sessions.size(), 3u);
  EXPECT_EQ(saved.sessions[0].text, "");
  EXPECT_EQ(saved.sessions[0].app, std::nullopt);
  EXPECT_EQ(saved.sessions[0].tag, std::nullopt);
  EXPECT_EQ(saved.sessions[0].words, 4u);  // the numbers stay for the statistics
  // Both thirty-day-old sessions fall in that month, so 4 + 4 = 8 words still count after one text
  // was cleared.
  EXPECT_EQ(monthly_stats(2023, 10, 0).total_words, 8u);
}

// The loop asks for the retention before every pass, so a setting changed meanwhile counts
// from the next day's pass; nothing runs before a whole day has passed.
TEST_F(Stats, TheDailySweepReadsTheRetentionAfreshEachDay) {
  fill_stores();
  hub::stats_slot().mutate([](StatsStore& s) {
    s.record(1, 500, 5, kNow - kThirtyDays - 10, "old", std::nullopt, std::nullopt);
    return true;
  });
  // Counts how often the loop reads the retention; indefinite chooses what each read returns.
  std::atomic<int> asked{0};
  std::atomic<bool> indefinite{true};
  start_expiry_sweep([&]() -> std::optional<std::uint64_t> {
    ++asked;
    return indefinite ? std::nullopt : std::optional<std::uint64_t>(kThirtyDays);
  });

  // Each wait_for_sleepers holds the test until the loop is asleep on the fake clock, so the
  // following advance lands on a waiting loop.
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  // One second short of a day: the loop is still asleep and has run no pass.
  clock_->advance(86'399s);
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  clock_->advance(1s);
  ASSERT_TRUE(test::eventually([&] { return asked == 1; }));
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  // The first pass read no retention, so the thirty-day-old text is still listed.
  EXPECT_EQ(history_page_for(std::nullopt, std::nullopt, 0, 6).items.size(), 1u);

  indefinite = false;
  // The second day's pass asks again and now gets thirty days, so the old entry leaves the page.
  clock_->advance(86'400s);
  ASSERT_TRUE(test::eventually([&] { return asked == 2; }));
  EXPECT_TRUE(test::eventually([&] { return history_page_for(std::nullopt, std::nullopt, 0, 6).items.empty(); }));
  // Exactly two reads: one per pass, none extra.
  EXPECT_EQ(asked, 2);
}

TEST_F(Stats, ADraftedEmailIsCountedAndSaved) {
  fill_stores();
  record_email_drafted();
  const auto saved = StatsStore::load(data_file("stats.json"));
  // One draft raises the lifetime count to 1 and logs the fixture's current time, kNow, and both
  // reach the saved file.
  EXPECT_EQ(saved.lifetime_emails_drafted, 1u);
  EXPECT_EQ(saved.email_activity_log, std::vector<std::uint64_t>{kNow});
}

}  // namespace
}  // namespace tavlo::app::stats
