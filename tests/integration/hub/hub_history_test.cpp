// The dictation history and the statistics over the bridge: pages of 6 with the count of what
// follows, searches, tag reuse, corrections and deletions that keep the numbers, the month's
// figures at a month's edge five hours west of UTC, the daily expiry with the default
// retention (thirty days), and a store reset after its label was locked.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/hub/store_slots.h"
#include "app/hub/tasks.h"
#include "core/crypto/lock_set.h"
#include "core/crypto/storage_issues.h"
#include "core/stats/stats_store.h"
#include "tests/integration/hub/hub_harness.h"
#include "tests/support/eventually.h"

namespace tavlo::test {
namespace {

using namespace std::chrono_literals;
using core::json::Json;
using core::stats::StatsStore;

// Thirty days of 86 400 s, the default retention that the expiry test straddles with one record a
// second older than this and one exactly this old.
constexpr std::uint64_t kThirtyDays = 2'592'000;

// Starts the application with default settings before each test and writes dictation records
// straight into the stats store through its slot, without going through the bridge.
class HubHistory : public HubOverHttp {
 protected:
  void SetUp() override { start(); }
  // Dictation records as finalisation leaves them: "note 0" (oldest) to "note n-1".
  static void dictate(int n, std::uint64_t first_ts, const std::optional<std::string>& tag = std::nullopt) {
    // Records are one second apart, so "note i" is stamped first_ts + i. Each has 3 words and 1500
    // ms of speaking: get_history reports the 3, and the monthly test shows the second argument is
    // read in milliseconds.
    app::hub::stats_slot().mutate([&](StatsStore& s) {
      for (int i = 0; i < n; ++i)
        s.record(3, 1500, 10, first_ts + i, "note " + std::to_string(i), std::string("org.example.editor"), tag);
      return true;
    });
  }
  // Keeps the page's order, which is newest first, so expectations can list the texts as the hub
  // shows them.
  std::vector<std::string> page_texts(const Json& page) {
    std::vector<std::string> out;
    for (const auto& item : page["items"]) out.push_back(item["text"]);
    return out;
  }
};

// Fourteen records stamped kStartUnix - 100 up to kStartUnix - 87. "more" counts what lies after
// the page: 14 - 6 = 8 after the first, 14 - 12 = 2 after the second, and 0 at or past the end.
TEST_F(HubHistory, PagesOfSixSayHowManyMoreFollow) {
  dictate(14, kStartUnix - 100);
  auto page = value("load_more_history", {{"tag", nullptr}, {"query", nullptr}, {"offset", 0}});
  EXPECT_EQ(page_texts(page), (std::vector<std::string>{"note 13", "note 12", "note 11", "note 10", "note 9", "note 8"}));
  EXPECT_EQ(page["more"], 8);
  // A dictation record has no id and no due time, so both are null. Its ts_unix is kStartUnix -
  // 100 + 13 = 1699999913.
  EXPECT_EQ(core::json::compact(page["items"][0]), R"({"id":null,"text":"note 13","due_ts":null,"ts_unix":1699999913})");
  // Leaving out tag and query gives the same pages as passing them as null.
  page = value("load_more_history", {{"offset", 6}});
  EXPECT_EQ(page["items"].size(), 6u);
  EXPECT_EQ(page["more"], 2);
  // Offset 12 leaves only the two oldest records. The reply echoes a null tag and query.
  EXPECT_EQ(call("load_more_history", {{"offset", 12}}),
            R"(ok {"kind":"history","tag":null,"query":null,"items":[{"id":null,"text":"note 1","due_ts":null,"ts_unix":1699999901},)"
            R"({"id":null,"text":"note 0","due_ts":null,"ts_unix":1699999900}],"more":0})");
  EXPECT_EQ(call("load_more_history", {{"offset", 20}}), R"(ok {"kind":"history","tag":null,"query":null,"items":[],"more":0})");
  // A limit of 0 gives an empty list. A limit of 1 gives the newest record in full, with its app,
  // its word count and no transform, clip or cloud instruction.
  EXPECT_EQ(call("get_history", {{"limit", 0}}), "ok []");
  EXPECT_EQ(call("get_history", {{"limit", 1}}),
            R"(ok [{"ts_unix":1699999913,"text":"note 13","app":"org.example.editor","words":3,"tag":null,"transform":null,"clip":false,"cloud_instruction":null}])");
  // None of the records carried a transform, so the transform history is empty.
  EXPECT_EQ(call("get_transform_history", {{"limit", 5}}), "ok []");
}

// Records are stamped kStartUnix - 3, - 2 and - 1. Only the first has a tag, "work".
TEST_F(HubHistory, TagsAreReusedAndSearchesLookThroughEveryTag) {
  app::hub::stats_slot().mutate([](StatsStore& s) {
    s.record(3, 1000, 17, kStartUnix - 3, "Meetings, all day", std::nullopt, std::string("work"));
    s.record(1, 1000, 11, kStartUnix - 2, "meetingroom", std::nullopt, std::nullopt);
    s.record(2, 1000, 11, kStartUnix - 1, "the meeting", std::nullopt, std::nullopt);
    return true;
  });
  // "Work!" is stored as the existing "work": get_tags still lists one tag, and a filter of
  // "Works" then finds both work records.
  EXPECT_EQ(call("set_history_tag", {{"tsUnix", kStartUnix - 1}, {"text", "the meeting"}, {"tag", "Work!"}}), "ok true");
  // An entry is found by its timestamp and its text together. Here the text matches but the
  // timestamp is one second off, so nothing changes.
  EXPECT_EQ(call("set_history_tag", {{"tsUnix", kStartUnix}, {"text", "the meeting"}, {"tag", "x"}}), "ok false");
  EXPECT_EQ(call("get_tags"), R"(ok ["work"])");
  EXPECT_EQ(page_texts(value("load_more_history", {{"tag", "Works"}, {"offset", 0}})),
            (std::vector<std::string>{"the meeting", "Meetings, all day"}));

  // Although the tag asked for is "home", the two work-tagged records come back and the untagged
  // "meetingroom" does not. The reply echoes the tag and query as sent.
  const auto found = value("load_more_history", {{"tag", "home"}, {"query", "meeting"}, {"offset", 0}});
  EXPECT_EQ(page_texts(found), (std::vector<std::string>{"the meeting", "Meetings, all day"}));
  EXPECT_EQ(found["tag"], "home");
  EXPECT_EQ(found["query"], "meeting");

  // A new tag appears in get_tags once a record carries it. It disappears when that record's tag
  // is cleared with null.
  EXPECT_EQ(call("set_history_tag", {{"tsUnix", kStartUnix - 2}, {"text", "meetingroom"}, {"tag", "Rooms"}}), "ok true");
  EXPECT_EQ(call("get_tags"), R"(ok ["Rooms","work"])");
  EXPECT_EQ(call("set_history_tag", {{"tsUnix", kStartUnix - 2}, {"text", "meetingroom"}, {"tag", nullptr}}), "ok true");
  EXPECT_EQ(call("get_tags"), R"(ok ["work"])");
}

TEST_F(HubHistory, CorrectionsAndDeletionsKeepTheNumbers) {
  dictate(2, kStartUnix - 10);
  // New text that is only blanks is refused.
  EXPECT_EQ(call("set_history_text", {{"tsUnix", kStartUnix - 10}, {"text", "note 0"}, {"newText", "   "}}), "ok false");
  // The new text is stored trimmed. The word count stays at the recorded 3 even though the new
  // text has four words: corrections keep the numbers.
  EXPECT_EQ(call("set_history_text", {{"tsUnix", kStartUnix - 10}, {"text", "note 0"}, {"newText", " a much longer note "}}),
            "ok true");
  EXPECT_EQ(value("get_history", {{"limit", 5}})[1]["text"], "a much longer note");
  EXPECT_EQ(value("get_history", {{"limit", 5}})[1]["words"], 3);
  // The timestamp does not match "note 1" (stamped kStartUnix - 9), so nothing is deleted.
  EXPECT_EQ(call("delete_history_entry", {{"tsUnix", kStartUnix}, {"text", "note 1"}}), "ok false");
  EXPECT_EQ(call("delete_history_entry", {{"tsUnix", kStartUnix - 9}, {"text", "note 1"}}), "ok true");
  EXPECT_EQ(value("get_history", {{"limit", 5}}).size(), 1u);
  // Clearing leaves the totals in place. Two records of 3 words still give 6.
  EXPECT_EQ(call("clear_history"), "ok null");
  EXPECT_EQ(call("get_history", {{"limit", 5}}), "ok []");
  EXPECT_EQ(value("get_stats", {{"tzOffsetMinutes", 0}})["total_words"], 6);

  // Both sessions survive in the file for the statistics, but the deleted one has its text blanked
  // and its app dropped.
  const auto saved = StatsStore::load(data_file("stats.json"));
  ASSERT_EQ(saved.sessions.size(), 2u);
  EXPECT_EQ(saved.sessions[0].text, "");
  EXPECT_EQ(saved.sessions[0].app, std::nullopt);
}

// Five hours west of UTC, a task completed at 03:00 UTC on 1 March belongs to February.
TEST_F(HubHistory, MonthlyStatisticsAtTheMonthsEdge) {
  // The instant from the test's comment, used both as the wall-clock time and as the timestamps
  // written directly.
  constexpr std::uint64_t kMarchFirst3am = 1'709'262'000;
  // add_task, set_task_done and add_note below are all stamped with this wall-clock time.
  wall_->set_unix(kMarchFirst3am);
  value("add_task", {{"text", "file taxes"}});
  // Id 0 is the task just added.
  value("set_task_done", {{"id", 0}, {"done", true}});
  value("add_note", {{"text", "a note"}});
  app::hub::stats_slot().mutate([&](StatsStore& s) {
    // 90 words over 60 000 ms give 60.0 speaking seconds and 90 words per minute, as the February
    // reply shows.
    s.record(90, 60'000, 400, kMarchFirst3am, "late on the 29th", std::nullopt, std::nullopt);
    s.record_clip("a clip", std::nullopt, kMarchFirst3am, std::nullopt);
    return true;
  });
  // Cloud actions are counted under a month key rather than a timestamp. So March reports 4
  // whatever the offset, and February reports 0.
  app::hub::cloud_history_slot().mutate([](auto& s) {
    s.actions_by_month["2024-03"] = 4;
    return true;
  });

  // An offset of 300 minutes puts the instant on the evening before, so the task, the note and the
  // dictation all count in month 2.
  EXPECT_EQ(call("get_monthly_stats", {{"year", 2024}, {"month", 2}, {"tzOffsetMinutes", 300}}),
            R"(ok {"year":2024,"month":2,"total_words":90,"total_sessions":1,"total_speaking_secs":60.0,"avg_wpm":90,)"
            R"("time_saved_secs":60.0,"avg_time_saved_secs":60.0,"tasks_completed":1,"emails":0,"whatsapp":0,)"
            R"("snippets_expanded":0,"cloud_actions":0,"notes_created":1,"recordings_made":0,"reference_docs_opened":0,)"
            R"("documents_generated":0})");
  const auto march = value("get_monthly_stats", {{"year", 2024}, {"month", 3}, {"tzOffsetMinutes", 300}});
  EXPECT_EQ(march["tasks_completed"], 0);
  EXPECT_EQ(march["notes_created"], 0);
  EXPECT_EQ(march["total_sessions"], 0);
  EXPECT_EQ(march["cloud_actions"], 4);
  // At UTC the same completed task falls in month 3.
  EXPECT_EQ(value("get_monthly_stats", {{"year", 2024}, {"month", 3}, {"tzOffsetMinutes", 0}})["tasks_completed"], 1);
  // A month of 13 is not refused. The reply echoes it.
  EXPECT_EQ(value("get_monthly_stats", {{"year", 2024}, {"month", 13}, {"tzOffsetMinutes", 0}})["month"], 13);
}

// Start-up ran the first pass; the next comes a day later with the retention of that moment.
TEST_F(HubHistory, TheDailyExpiryKeepsATextExactlyThirtyDaysOld) {
  // Start-up's pass ran at kStartUnix, so the next runs 86 400 s later. The two records sit 30
  // days + 1 s and exactly 30 days before it.
  const std::uint64_t next_pass = kStartUnix + 86'400;
  app::hub::stats_slot().mutate([&](StatsStore& s) {
    s.record(5, 2000, 20, next_pass - kThirtyDays - 1, "thirty days and a second", std::nullopt, std::string("old"));
    s.record(5, 2000, 20, next_pass - kThirtyDays, "exactly thirty days", std::nullopt, std::nullopt);
    return true;
  });
  // Without this wait, a loop whose thread starts after the step would count its day from the step
  // and never reach the pass.
  ASSERT_TRUE(clock_->wait_for_sleepers(kStoreLoops));
  clock_->advance(86'399s);
  // Waiting again, with one second still to go, makes sure any loop woken by the step has gone
  // back to sleep before the history is read.
  ASSERT_TRUE(clock_->wait_for_sleepers(kStoreLoops));
  EXPECT_EQ(value("get_history", {{"limit", 5}}).size(), 2u);
  // The last second brings the pass on a loop thread, so the history is polled until it shrinks.
  clock_->advance(1s);
  ASSERT_TRUE(eventually([&] { return value("get_history", {{"limit", 5}}).size() == 1; }));
  EXPECT_EQ(value("get_history", {{"limit", 5}})[0]["text"], "exactly thirty days");
  // The expired record held the only tag, "old", so no tags are left.
  EXPECT_EQ(call("get_tags"), "ok []");
  // Both records still count: 5 + 5 words, though one text has expired.
  EXPECT_EQ(value("get_stats", {{"tzOffsetMinutes", 0}})["total_words"], 10);
}

// A store whose label is locked (its file opened with no key) writes nothing, so it takes no
// change either; the reset writes it afresh and empty, and the hub lists nothing from before.
TEST_F(HubHistory, AStoreResetAfterALock) {
  // The task gets id 0 and is saved before the lock.
  value("add_task", {{"text", "before"}});
  // The store is left locked, with a decryption issue noted, as if its file had been opened with
  // no key.
  core::crypto::lock_store("tasks");
  core::crypto::record_storage_issue("tasks", "decryption failed");
  EXPECT_EQ(call("add_task", {{"text", "refused"}}), "ok null");  // its save is refused, so it is taken back
  // Editing the existing task is refused too, and the list and the file keep "before".
  EXPECT_EQ(call("edit_task", {{"id", 0}, {"text", "edited in memory"}}), "ok false");
  EXPECT_EQ(value("get_tasks")[0]["text"], "before");
  EXPECT_EQ(core::tasks::TaskStore::load(data_file("todos.json")).items.size(), 1u);

  // The reset clears the lock and the noted issue, writes an empty file, and numbering starts
  // again at 0.
  ASSERT_TRUE(app::tasks::reset_store());
  EXPECT_EQ(call("get_tasks"), "ok []");
  EXPECT_EQ(call("get_storage_issues"), "ok []");
  EXPECT_TRUE(core::tasks::TaskStore::load(data_file("todos.json")).items.empty());
  EXPECT_EQ(value("add_task", {{"text", "after"}})["id"], 0);
  EXPECT_EQ(core::tasks::TaskStore::load(data_file("todos.json")).items.size(), 1u);
}

}  // namespace
}  // namespace tavlo::test
