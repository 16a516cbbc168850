// Tasks and reminders through their slot: adding (trimmed, ids, the undo of a failed save, the
// refusal once no id is left), the
// reminder pass and its hook, the 15 s loop stepped on a manual clock, and the recovery of a
// store whose label is locked.
#include "app/hub/tasks.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <limits>

#include "app/base/events.h"
#include "app/hub/app_handle.h"
#include "core/crypto/lock_set.h"
#include "core/crypto/storage_issues.h"
#include "core/storage/atomic_write.h"
#include "tests/unit/app/hub/hub_fixture.h"

namespace tavlo::app::tasks {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::json::Json;
using hub::test_support::kNow;

class Tasks : public hub::test_support::HubTest {
 protected:
  void TearDown() override { core::storage::set_before_rename_hook_for_tests(nullptr); }
  std::vector<Json> reminders() const {
    std::vector<Json> out;
    for (const auto& e : events_->named(event::kReminder)) {
      EXPECT_EQ(e.window, "kobu_bar");
      out.push_back(e.payload);
    }
    return out;
  }
  static std::uint64_t add(const char* text, std::optional<std::uint64_t> due = std::nullopt) {
    auto task = add_task_and_save(text);
    EXPECT_TRUE(task) << text;
    if (due) {
      EXPECT_TRUE(hub::tasks_slot().mutate([&](TaskStore& s) { return s.set_due(task->id, due); }));
    }
    return task->id;
  }
};

TEST_F(Tasks, NothingHappensBeforeStartUpFilledTheSlot) {
  EXPECT_EQ(add_task_and_save("buy milk"), std::nullopt);
  EXPECT_TRUE(list_tasks().empty());
  EXPECT_EQ(reminder_payload(kNow), Json(nullptr));
  EXPECT_FALSE(fs::exists(data_file("todos.json")));
  EXPECT_EQ(persist_store().error().text(), "tasks store is not initialized");
  EXPECT_EQ(reset_store().error().text(), "tasks store is not initialized");
}

TEST_F(Tasks, AddingTrimsCountsIdsFromZeroAndReusesTheLargestFreedId) {
  fill_stores();
  EXPECT_EQ(add_task_and_save(" \t "), std::nullopt);
  const auto first = add_task_and_save("  buy milk \n");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->id, 0u);
  EXPECT_EQ(first->text, "buy milk");
  EXPECT_EQ(first->created_ts, kNow);
  EXPECT_FALSE(first->due_ts || first->recurrence || first->done || first->acknowledged);
  EXPECT_EQ(add_task_and_save("call mum")->id, 1u);
  hub::tasks_slot().mutate([](TaskStore& s) { return s.remove(1); });
  EXPECT_EQ(add_task_and_save("call dad")->id, 1u);
  // Saved as it is in memory.
  EXPECT_EQ(TaskStore::load(data_file("todos.json")).items, list_tasks());

  // The store-level add leaves saving to its caller.
  TaskStore bare;
  EXPECT_EQ(add_task_entry(bare, "\u2003", kNow), std::nullopt);
  EXPECT_EQ(add_task_entry(bare, " x ", 5)->text, "x");
  EXPECT_EQ(bare.items.size(), 1u);
}

TEST_F(Tasks, ATaskWhoseSaveFailedIsTakenBackAndTheFailureLogged) {
  fill_stores();
  ASSERT_TRUE(add_task_and_save("kept"));
  core::storage::set_before_rename_hook_for_tests([](const fs::path&) { return ENOSPC; });
  EXPECT_EQ(add_task_and_save("lost"), std::nullopt);
  ASSERT_EQ(list_tasks().size(), 1u);
  EXPECT_EQ(list_tasks()[0].text, "kept");
  const auto lines = log();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "[kobu] failed to save task: No space left on device");
  EXPECT_EQ(core::crypto::storage_issues().size(), 1u);  // the writer's issue stays
}

// A store whose largest id is the maximum has no id left: the add answers as a failed save
// does, and the task that has the id keeps it alone.
TEST_F(Tasks, NoIdLeftRefusesTheAddAsAFailedSave) {
  TaskStore full;
  full.items = {TaskItem{std::numeric_limits<std::uint64_t>::max(), "the last", false, kNow, {}, false, {}}};
  hub::tasks_slot().fill(full);
  EXPECT_EQ(add_task_and_save("one more"), std::nullopt);
  EXPECT_EQ(list_tasks(), full.items);
  ASSERT_FALSE(log().empty());
  EXPECT_EQ(log().back(), "[kobu] failed to save task: no task id is left");
  EXPECT_FALSE(fs::exists(data_file("todos.json")));
}

TEST_F(Tasks, TheReminderPassNamesTheEarliestDueReminderOrNull) {
  fill_stores();
  check_reminders();  // no application handle stored yet: nothing to tell
  EXPECT_TRUE(events_->events().empty());
  hub::store_app_handle(events_);

  check_reminders();
  add(" 10:00 ", kNow - 100);
  const auto first_nine = add("9:00 first", kNow - 200);
  add("9:00 second", kNow - 200);
  add("later", kNow + 60);
  add("no due time");
  check_reminders();
  // An acknowledged reminder is no longer due; a new due time makes it due again.
  hub::tasks_slot().mutate([&](TaskStore& s) { return s.acknowledge(first_nine); });
  check_reminders();
  hub::tasks_slot().mutate([&](TaskStore& s) { return s.set_due(first_nine, kNow - 300); });
  check_reminders();

  EXPECT_EQ(reminders(), (std::vector<Json>{Json(nullptr), Json{{"id", 1}, {"text", "9:00 first"}},
                                            Json{{"id", 2}, {"text", "9:00 second"}},
                                            Json{{"id", 1}, {"text", "9:00 first"}}}));
  EXPECT_EQ(core::json::compact(reminders()[1]), R"({"id":1,"text":"9:00 first"})");
}

TEST_F(Tasks, TheHookRunsOnlyOnceSetAndTheFirstHookWins) {
  static int runs = 0;
  runs = 0;
  run_reminder_hook();
  set_reminder_hook([] { ++runs; });
  set_reminder_hook([] { runs += 100; });
  run_reminder_hook();
  EXPECT_EQ(runs, 1);
}

// The loop sleeps 15 s before each pass, and every pass emits, also when nothing is due.
TEST_F(Tasks, TheLoopRunsAPassEveryFifteenSecondsOfTheClock) {
  fill_stores();
  hub::store_app_handle(events_);
  runtime::spawn([](std::stop_token stop) { reminder_loop(stop); });

  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  clock_->advance(15s);
  ASSERT_TRUE(events_->wait_for_count(event::kReminder, 1));

  add("stretch", kNow + 20);
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  auto begun = clock_->sleeps_begun();
  clock_->advance(14s);
  ASSERT_TRUE(clock_->wait_for_sleeps_begun(begun + 1));  // woke, not due yet, asleep again
  EXPECT_EQ(reminders().size(), 1u);
  clock_->advance(1s);  // now kNow + 30: the task is due
  ASSERT_TRUE(events_->wait_for_count(event::kReminder, 2));
  EXPECT_EQ(reminders(), (std::vector<Json>{Json(nullptr), Json{{"id", 0}, {"text", "stretch"}}}));
}

// A store whose file no key opens is locked: nothing is written, so no change is taken, and a
// reset starts it afresh, empty on disk and in memory, with the label's issues gone.
TEST_F(Tasks, AResetAfterALockStartsTheStoreAfresh) {
  fill_stores();
  ASSERT_TRUE(add_task_and_save("old"));
  EXPECT_EQ(reset_store().error().text(), "store is not locked");
  EXPECT_EQ(list_tasks().size(), 1u);

  core::crypto::lock_store("tasks");
  core::crypto::record_storage_issue("tasks", "decryption failed");
  // Adding needs its save: refused while locked, so the task is taken back.
  EXPECT_EQ(add_task_and_save("new"), std::nullopt);
  EXPECT_FALSE(hub::tasks_slot().mutate([](TaskStore& s) { return s.set_done(0, true, kNow); }));
  EXPECT_FALSE(list_tasks().at(0).done);
  EXPECT_FALSE(persist_store());

  ASSERT_TRUE(reset_store());
  EXPECT_TRUE(list_tasks().empty());
  EXPECT_FALSE(core::crypto::is_locked("tasks"));
  EXPECT_TRUE(core::crypto::storage_issues().empty());
  EXPECT_EQ(TaskStore::load(data_file("todos.json")), TaskStore{});
  EXPECT_TRUE(persist_store());
}

}  // namespace
}  // namespace tavlo::app::tasks
