/*
 * Tests TaskStore. The tests cover: reading and writing items as JSON; completion bookkeeping in
 * set_done, which keeps a lifetime counter and a timestamp log in step; reminders, including
 * acknowledgement, recurrence advancing with saturation at the uint64 maximum, and the order of
 * due reminders; moving tasks by an index over open tasks; id allocation, refused when no id is
 * left; and the encrypted file round trip. task() builds items with predictable text and
 * created_ts 100. store_of and layout_of turn a compact text layout into a store's item list and
 * back, so reorder and removal cases can be written and compared as strings. The file tests run in
 * StoreDirTest's folder and use the key that current_key returns.
 */
#include "core/tasks/task_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "core/crypto/container.h"
#include "core/crypto/data_key.h"
#include "core/crypto/lock_set.h"
#include "tests/support/store_dir.h"

namespace tavlo::core::tasks {
namespace {

// Due times saturate at this value instead of wrapping.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// A daily recurrence moves the due time by this many seconds; kWeek is seven of them.
constexpr std::uint64_t kDay = 86'400;
constexpr std::uint64_t kWeek = 604'800;

// Defaults make an open task with no due time, no recurrence, and not acknowledged; the text is
// "task " plus the id.
TaskItem task(std::uint64_t id, bool done = false, std::optional<std::uint64_t> due = {},
              std::optional<Recurrence> rec = {}, bool ack = false) {
  TaskItem t;
  t.id = id;
  t.text = "task " + std::to_string(id);
  t.done = done;
  t.created_ts = 100;
  t.due_ts = due;
  t.recurrence = rec;
  t.acknowledged = ack;
  return t;
}

// "0 1d 2": ids in order, "d" marks a done task.
TaskStore store_of(const std::string& layout) {
  // Tokens are separated by whitespace, and a trailing 'd' marks a done task. For example, "3 7 3d
  // 1" gives ids 3, 7, 3 and 1, with the second 3 done. stoull accepts ids up to the uint64
  // maximum, and an empty layout gives an empty store.
  TaskStore s;
  std::istringstream in(layout);
  std::string tok;
  while (in >> tok) {
    const bool done = tok.back() == 'd';
    if (done) tok.pop_back();
    s.items.push_back(task(std::stoull(tok), done));
  }
  return s;
}

// Inverse of store_of; it writes ids in item order, with the 'd' mark for done tasks.
std::string layout_of(const TaskStore& s) {
  std::string out;
  for (const auto& t : s.items) {
    if (!out.empty()) out += ' ';
    out += std::to_string(t.id) + (t.done ? "d" : "");
  }
  return out;
}

TEST(TaskStoreRead, OptionalAndRequiredFields) {
  struct Case {
    const char* json;
    bool parses;
  };
  // done and text are required. recurrence must be a lowercase string, so "Daily" and "monthly"
  // fail, while the object form {"weekly":null} is accepted. A negative due_ts, a duplicated id
  // key, and a string for done all fail. Unknown top-level keys are ignored, and {} reads as an
  // empty store.
  const Case cases[] = {
      {R"({"items":[{"id":1,"text":"a","done":false,"created_ts":5}]})", true},
      {R"({})", true},
      {R"({"items":[{"id":1,"text":"a","created_ts":5}]})", false},  // no done
      {R"({"items":[{"id":1,"done":false,"created_ts":5}]})", false},  // no text
      {R"({"items":[{"id":1,"text":"a","done":false,"created_ts":5,"recurrence":"Daily"}]})", false},
      {R"({"items":[{"id":1,"text":"a","done":false,"created_ts":5,"recurrence":"monthly"}]})", false},
      {R"({"items":[{"id":1,"text":"a","done":false,"created_ts":5,"recurrence":{"weekly":null}}]})", true},
      {R"({"items":[{"id":1,"text":"a","done":false,"created_ts":5,"due_ts":-1}]})", false},
      {R"({"items":[{"id":1,"id":2,"text":"a","done":false,"created_ts":5}]})", false},
      {R"({"items":[{"id":1,"text":"a","done":"no","created_ts":5}]})", false},
      {R"({"items":[],"lifetime_completed":3,"extra":[1,2]})", true},
  };
  for (const auto& c : cases) {
    auto r = json::read<TaskStore>(c.json);
    EXPECT_EQ(r.has_value(), c.parses) << c.json;
  }

  // Missing optional fields read as zero, empty, false or absent.
  auto r = json::read<TaskStore>(cases[0].json);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->lifetime_completed, 0u);
  EXPECT_TRUE(r->completion_log.empty());
  ASSERT_EQ(r->items.size(), 1u);
  EXPECT_FALSE(r->items[0].acknowledged);
  EXPECT_FALSE(r->items[0].due_ts);
  EXPECT_FALSE(r->items[0].recurrence);
  // cases[6] is the {"weekly":null} form, which reads as Weekly.
  EXPECT_EQ(json::read<TaskStore>(cases[6].json)->items[0].recurrence, Recurrence::Weekly);
}

TEST(TaskStoreForm, ReplyObjectKeepsKeysAndNulls) {
  TaskItem t = task(3);
  t.text = "Café";
  // Every key is written in a fixed order, with null for absent due_ts and recurrence; the
  // recurrence value is written lowercase.
  EXPECT_EQ(json::compact(t.to_json()),
            R"({"id":3,"text":"Café","done":false,"created_ts":100,"due_ts":null,"acknowledged":false,"recurrence":null})");
  t.due_ts = 500;
  t.recurrence = Recurrence::Daily;
  EXPECT_EQ(json::compact(t.to_json()),
            R"({"id":3,"text":"Café","done":false,"created_ts":100,"due_ts":500,"acknowledged":false,"recurrence":"daily"})");
}

TEST(TaskStoreSetDone, CompletingAndReopening) {
  struct Case {
    const char* name;
    TaskItem before;
    std::uint64_t lifetime_before;
    bool wanted;
    bool done_after;
    std::optional<std::uint64_t> due_after;
    std::uint64_t lifetime_after;
    std::size_t log_after;
  };
  // An arbitrary base due time, far from both ends of the range.
  const std::uint64_t T = 1'000'000;
  // Completing an open task adds 1 to the lifetime and logs the time; completing a done task
  // changes nothing; reopening a done task subtracts 1, but never below 0. A recurring task with a
  // due time stays open and moves by one period. A recurring task without one completes like a
  // plain task. In the last row, kMax - 10 + kWeek would overflow, so the due time stops at kMax.
  const Case cases[] = {
      {"open task completed", task(1), 4, true, true, {}, 5, 1},
      {"done task completed again", task(1, true), 4, true, true, {}, 4, 0},
      {"done task reopened", task(1, true), 4, false, false, {}, 3, 0},
      {"open task reopened", task(1), 4, false, false, {}, 4, 0},
      {"reopen never goes below zero", task(1, true), 0, false, false, {}, 0, 0},
      {"daily reminder moves one day", task(1, false, T, Recurrence::Daily), 0, true, false, T + kDay, 1, 1},
      {"weekly reminder moves one week", task(1, false, T, Recurrence::Weekly), 0, true, false, T + kWeek, 1, 1},
      {"acknowledged daily fires again", task(1, false, T, Recurrence::Daily, true), 0, true, false, T + kDay, 1, 1},
      {"recurrence without due time completes", task(1, false, {}, Recurrence::Daily), 0, true, true, {}, 1, 1},
      {"due time at the top stays there", task(1, false, kMax - 10, Recurrence::Weekly), 0, true, false, kMax, 1, 1},
  };
  for (const auto& c : cases) {
    TaskStore s;
    // Task 0 sits before the task under test, to show that only the matching id changes.
    s.items = {task(0), c.before};
    s.lifetime_completed = c.lifetime_before;
    // 777 is the completion time that the log must record.
    EXPECT_TRUE(s.set_done(1, c.wanted, 777)) << c.name;
    const TaskItem& t = s.items[1];
    EXPECT_EQ(t.done, c.done_after) << c.name;
    EXPECT_EQ(t.due_ts, c.due_after) << c.name;
    // Advancing a recurring reminder clears its acknowledgement, as the already-acknowledged daily
    // row shows.
    if (c.before.recurrence && c.before.due_ts && c.wanted) {
      EXPECT_FALSE(t.acknowledged) << c.name;
    }
    EXPECT_EQ(s.lifetime_completed, c.lifetime_after) << c.name;
    ASSERT_EQ(s.completion_log.size(), c.log_after) << c.name;
    if (c.log_after) {
      EXPECT_EQ(s.completion_log[0], 777u) << c.name;
    }
    EXPECT_EQ(s.items[0], task(0)) << c.name;
  }
}

// The second completion at 20 is a no-op. Reopening at 30 removes the logged 10 and takes the
// counter back to 0. An unknown id returns false and counts nothing.
TEST(TaskStoreSetDone, CountsOnceAndReopeningTakesTheCompletionBack) {
  TaskStore s;
  s.items = {task(5)};
  EXPECT_TRUE(s.set_done(5, true, 10));
  EXPECT_TRUE(s.set_done(5, true, 20));
  EXPECT_EQ(s.lifetime_completed, 1u);
  EXPECT_EQ(s.completion_log, std::vector<std::uint64_t>{10});
  EXPECT_TRUE(s.set_done(5, false, 30));
  EXPECT_EQ(s.lifetime_completed, 0u);
  EXPECT_TRUE(s.completion_log.empty());
  EXPECT_FALSE(s.set_done(6, true, 40));
  EXPECT_EQ(s.lifetime_completed, 0u);
}

// The monthly figures count the log and the lifetime figure the counter: ticked and unticked
// ten times, then ticked, a task is one completion in both.
TEST(TaskStoreSetDone, TogglingCountsOneCompletionInTheLogAsInTheLifetime) {
  TaskStore s;
  s.items = {task(0), task(1, true)};
  s.lifetime_completed = 1;
  s.completion_log = {50};  // task 1, done earlier
  // Ten complete-and-reopen pairs at times 100 to 119; each reopen removes its own log entry and
  // count, leaving only the earlier 50.
  for (std::uint64_t i = 0; i < 10; ++i) {
    EXPECT_TRUE(s.set_done(0, true, 100 + 2 * i));
    EXPECT_TRUE(s.set_done(0, false, 101 + 2 * i));
  }
  // After the final completion at 200, the log is {50, 200} and the lifetime count is 2.
  EXPECT_TRUE(s.set_done(0, true, 200));
  EXPECT_EQ(s.lifetime_completed, 2u);
  EXPECT_EQ(s.completion_log, (std::vector<std::uint64_t>{50, 200}));

  // Reopening what is not done takes nothing back; nor does a repeating reminder, which
  // stays open when completed.
  EXPECT_TRUE(s.set_done(0, false, 300));
  // The second reopen of an already open task removes nothing; the first reopen took the log back
  // to {50}.
  EXPECT_TRUE(s.set_done(0, false, 301));
  EXPECT_EQ(s.completion_log, std::vector<std::uint64_t>{50});
  s.items.push_back(task(2, false, 1'000, Recurrence::Daily));
  // The daily reminder stays open when completed, but still counts, bringing the lifetime back to
  // 2 and logging 400.
  EXPECT_TRUE(s.set_done(2, true, 400));
  // Reopening the still-open reminder takes nothing back.
  EXPECT_TRUE(s.set_done(2, false, 401));
  EXPECT_EQ(s.lifetime_completed, 2u);
  EXPECT_EQ(s.completion_log, (std::vector<std::uint64_t>{50, 400}));
}

TEST(TaskStoreReminders, OverdueRecurringAdvancesOnePeriodOnly) {
  const std::uint64_t now = 10 * kDay;
  for (int via_ack = 0; via_ack < 2; ++via_ack) {
    TaskStore s;
    // The due time is three days ago; one completion or acknowledgement must move it by only one
    // day.
    s.items = {task(1, false, now - 3 * kDay, Recurrence::Daily)};
    EXPECT_TRUE(via_ack ? s.acknowledge(1) : s.set_done(1, true, now));
    // Now two days ago, so still due, and the reminder is listed again.
    EXPECT_EQ(s.items[0].due_ts, now - 2 * kDay);
    auto due = s.due_reminders(now);
    ASSERT_EQ(due.size(), 1u) << via_ack;
    EXPECT_EQ(due[0]->id, 1u);
    // Only set_done counts a completion; acknowledge does not.
    EXPECT_EQ(s.lifetime_completed, via_ack ? 0u : 1u);
  }
}

TEST(TaskStoreReminders, SaturatedDueTimeIsNotDueForever) {
  TaskStore s;
  // Half a day below kMax plus one day would overflow, so the due time becomes kMax.
  s.items = {task(1, false, kMax - kDay / 2, Recurrence::Daily)};
  EXPECT_TRUE(s.acknowledge(1));
  EXPECT_EQ(s.items[0].due_ts, kMax);
  // A due time at kMax is never reached by a realistic now, so the reminder does not fire on every
  // check.
  EXPECT_TRUE(s.due_reminders(1'800'000'000).empty());
}

TEST(TaskStoreReminders, Acknowledge) {
  struct Case {
    const char* name;
    TaskItem before;
    bool ack_after;
    std::optional<std::uint64_t> due_after;
  };
  // Without a recurrence, or with a recurrence but no due time, acknowledge only sets
  // acknowledged. With a recurrence and a due time, it advances one period and clears
  // acknowledged. The done flag, lifetime count and log never change.
  const Case cases[] = {
      {"plain reminder", task(1, false, 50), true, 50},
      {"plain task", task(1), true, {}},
      {"daily", task(1, false, 50, Recurrence::Daily, true), false, 50 + kDay},
      {"weekly", task(1, false, 50, Recurrence::Weekly), false, 50 + kWeek},
      {"recurrence without due time", task(1, false, {}, Recurrence::Weekly), true, {}},
      {"done task keeps done", task(1, true, 50), true, 50},
  };
  for (const auto& c : cases) {
    TaskStore s;
    s.items = {c.before};
    s.lifetime_completed = 2;
    EXPECT_TRUE(s.acknowledge(1)) << c.name;
    EXPECT_EQ(s.items[0].acknowledged, c.ack_after) << c.name;
    EXPECT_EQ(s.items[0].due_ts, c.due_after) << c.name;
    EXPECT_EQ(s.items[0].done, c.before.done) << c.name;
    EXPECT_EQ(s.lifetime_completed, 2u) << c.name;
    EXPECT_TRUE(s.completion_log.empty()) << c.name;
  }
  TaskStore s;
  // An unknown id, here in an empty store, returns false.
  EXPECT_FALSE(s.acknowledge(1));
}

TEST(TaskStoreReminders, DueListOrderAndExclusions) {
  TaskStore s;
  // At now = 300: task 1 is done and task 2 is acknowledged, so both are excluded; task 3 has no
  // due time, and task 6 is due at 301.
  s.items = {
      task(0, false, 300),        task(1, true, 100),  // done
      task(2, false, 100, {}, true),                   // acknowledged
      task(3),                                         // no due time
      task(4, false, 200),        task(5, false, 200), task(6, false, 301),  // not yet
      task(7, false, 0),
  };
  std::vector<std::uint64_t> ids;
  for (const TaskItem* t : s.due_reminders(300)) ids.push_back(t->id);
  // Sorted by due time, with ties kept in item order (4 before 5); a due time equal to now counts
  // as due.
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{7, 4, 5, 0}));
  // The entries point into items, so an edit through them changes the store.
  EXPECT_EQ(s.due_reminders(300)[0], &s.items[7]);  // views, not copies

  // A dismissed reminder comes back once rescheduled and due.
  ASSERT_TRUE(s.acknowledge(4));
  // Acknowledging task 4 drops it from the list.
  EXPECT_EQ(s.due_reminders(300).size(), 3u);
  // Rescheduling clears the acknowledgement.
  ASSERT_TRUE(s.set_due(4, 400));
  EXPECT_FALSE(s.items[4].acknowledged);
  // At 399, tasks 7, 5, 0 and 6 are due, but task 4, now due at 400, is not.
  EXPECT_EQ(s.due_reminders(399).size(), 4u);  // 6 has become due meanwhile
  ASSERT_EQ(s.due_reminders(400).size(), 5u);
  // Task 4 has the latest due time, so it comes last.
  EXPECT_EQ(s.due_reminders(400).back()->id, 4u);
  ASSERT_TRUE(s.set_due(4, std::nullopt));
  EXPECT_FALSE(s.items[4].due_ts);
  // An unknown id returns false.
  EXPECT_FALSE(s.set_due(99, 1));
}

TEST(TaskStoreReorder, NewIndexCountsOpenTasksOnly) {
  struct Case {
    const char* layout;
    std::uint64_t id;
    std::uint64_t index;
    bool result;
    const char* after;
  };
  // index counts open tasks only, with the moved task left out. In the second row, the open tasks
  // without task 1 are 3 and 4, so index 1 lands before 4 and the done ones keep their places. An
  // index past the open tasks moves to the very end. A done task or an unknown id is refused and
  // changes nothing.
  const Case cases[] = {
      {"0d 1 2d 3 4", 4, 0, true, "0d 4 1 2d 3"},  // before the first open task, done ones first
      {"0d 1 2d 3 4", 1, 1, true, "0d 2d 3 1 4"},
      {"0 1d 2 3", 3, 1, true, "0 1d 3 2"},         // counting every task would give "0 3 1d 2"
      {"0d 1 2d 3 4", 1, 2, true, "0d 2d 3 4 1"},   // past the open tasks: very end
      {"0 1 2d", 0, 5, true, "1 2d 0"},
      {"0 1 2", 1, 1, true, "0 1 2"},               // stays where it was
      {"0d 1 2d 3", 2, 0, false, "0d 1 2d 3"},      // done task
      {"0 1", 9, 0, false, "0 1"},                  // unknown id
      {"5d 5 1", 5, 1, true, "5d 1 5"},             // the open one of two with the id
  };
  for (const auto& c : cases) {
    TaskStore s = store_of(c.layout);
    // The return value and the resulting layout are checked separately.
    EXPECT_EQ(s.reorder(c.id, c.index), c.result) << c.layout << " / " << c.id;
    EXPECT_EQ(layout_of(s), c.after) << c.layout << " / " << c.id << " -> " << c.index;
  }
}

TEST(TaskStoreIds, RemoveAndNextId) {
  TaskStore s = store_of("3 7 3d 1");
  // The next id is one above the largest id present: 7 + 1.
  EXPECT_EQ(s.next_id(), 8u);
  EXPECT_FALSE(s.remove(9));
  // Removing id 3 takes both items with that id, the open one and the done one.
  EXPECT_TRUE(s.remove(3));
  EXPECT_EQ(layout_of(s), "7 1");
  EXPECT_TRUE(s.remove(7));
  // With 7 gone, the largest id is 1, so 2 is next.
  EXPECT_EQ(s.next_id(), 2u);  // freed top id is given again
  EXPECT_EQ(TaskStore{}.next_id(), 0u);
  EXPECT_EQ(store_of("0").next_id(), 1u);

  TaskStore added;
  // add uses next_id and the given created time. The expected aggregate lists TaskItem fields in
  // order: id, text, done, created_ts, due_ts, acknowledged, recurrence.
  const TaskItem* t = added.add("buy milk", 42);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(*t, (TaskItem{0, "buy milk", false, 42, std::nullopt, false, std::nullopt}));
  EXPECT_EQ(added.add("x", 43)->id, 1u);
}

// Ids come from files, so the largest may be the maximum already: then no id is left, and an
// add is refused rather than give two tasks one id (a removal would take both) or wrap to 0.
TEST(TaskStoreIds, NoIdLeftRefusesTheAdd) {
  // An empty store starts at 0, and one below the maximum still leaves kMax free. If the maximum
  // is present, open or done, no id is left.
  const struct {
    const char* layout;
    std::optional<std::uint64_t> next;
  } cases[] = {
      {"", 0},
      {"18446744073709551614", kMax},
      {"18446744073709551615", std::nullopt},
      {"3 18446744073709551615d 1", std::nullopt},
  };
  for (const auto& c : cases) {
    TaskStore s = store_of(c.layout);
    EXPECT_EQ(s.next_id(), c.next) << c.layout;
    // Kept to show that a refused add leaves the store exactly as it was.
    const TaskStore before = s;
    const TaskItem* added = s.add("one more", 42);
    if (c.next) {
      ASSERT_NE(added, nullptr) << c.layout;
      EXPECT_EQ(added->id, *c.next) << c.layout;
    } else {
      EXPECT_EQ(added, nullptr) << c.layout;
      EXPECT_EQ(s, before) << c.layout;
    }
  }
}

// Only the recurrence changes; the due time and acknowledgement are kept.
TEST(TaskStoreSetRecurrence, ChangesNothingElse) {
  TaskStore s;
  s.items = {task(1, false, 50, {}, true)};
  EXPECT_TRUE(s.set_recurrence(1, Recurrence::Weekly));
  EXPECT_EQ(s.items[0], task(1, false, 50, Recurrence::Weekly, true));
  EXPECT_TRUE(s.set_recurrence(1, std::nullopt));
  EXPECT_FALSE(s.items[0].recurrence);
  EXPECT_FALSE(s.set_recurrence(2, Recurrence::Daily));
}

class TaskStoreFile : public test::StoreDirTest {};

TEST_F(TaskStoreFile, RoundTripThroughTheEncryptedFile) {
  TaskStore s;
  // Covers a done, acknowledged, weekly task and non-ASCII text in the round trip.
  s.items = {task(0), task(4, true, 99, Recurrence::Weekly, true)};
  s.items[0].text = "Llamar a Núñez";
  s.lifetime_completed = 9;
  s.completion_log = {1, 2, 3};
  const auto path = dir_ / kFileName;
  ASSERT_TRUE(s.save(path));

  const std::string bytes = read_bytes(path);
  ASSERT_GE(bytes.size(), 3u);
  // A saved file must begin with "TVE"; the legacy test uses the same check to see a file was
  // rewritten.
  EXPECT_EQ(bytes.substr(0, 3), "TVE");
  // Decrypts with the "tasks" label; the plaintext must equal the pretty JSON of to_json.
  auto plain = crypto::decrypt(*crypto::current_key(), "tasks",
                               crypto::Bytes(bytes.begin(), bytes.end()));
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::string(plain->begin(), plain->end()), json::pretty(s.to_json()));
  // Loading the saved file gives back an equal store.
  EXPECT_EQ(TaskStore::load(path), s);
}

TEST_F(TaskStoreFile, LegacyAndBrokenFiles) {
  const auto path = dir_ / kFileName;
  {
    // The stream is a temporary closed by the end of this statement, so the legacy plaintext is on
    // disk before the load.
    std::ofstream(path) << R"({"items":[{"id":2,"text":"old","done":true,"created_ts":7}]})";
  }
  TaskStore legacy = TaskStore::load(path);
  ASSERT_EQ(legacy.items.size(), 1u);
  EXPECT_EQ(legacy.items[0].text, "old");
  // Loading the plaintext rewrote it encrypted, and it reloads equal.
  EXPECT_EQ(read_bytes(path).substr(0, 3), "TVE");
  EXPECT_EQ(TaskStore::load(path), legacy);

  {
    std::ofstream(path, std::ios::trunc) << R"({"items":[{"id":2,"text":"no done","created_ts":7}]})";
  }
  // An item missing done fails to parse, so load gives an empty store.
  EXPECT_EQ(TaskStore::load(path), TaskStore{});
  // A missing file also loads as an empty store.
  EXPECT_EQ(TaskStore::load(dir_ / "absent.json"), TaskStore{});
}

}  // namespace
}  // namespace tavlo::core::tasks
