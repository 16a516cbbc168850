// Tasks and reminders over the bridge on a fresh data folder: adding, completing, reordering
// among the open tasks, due times, recurring reminders moving on, acknowledging, and the
// reminder pass that start-up, the hooked commands and the 15 s loop send to the overlay.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "app/base/events.h"
#include "core/tasks/task_store.h"
#include "tests/integration/hub/hub_harness.h"

namespace tavlo::test {
namespace {

using namespace std::chrono_literals;
using core::json::Json;

class HubTasks : public HubOverHttp {
 protected:
  void SetUp() override { start(); }
  std::vector<std::string> reminders() const {
    std::vector<std::string> out;
    for (const auto& e : events_->named(app::event::kReminder)) {
      EXPECT_EQ(e.window, "kobu_bar");
      out.push_back(core::json::compact(e.payload));
    }
    return out;
  }
  // The texts of get_tasks, in list order, a done task marked with "x ".
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    for (const auto& t : value("get_tasks")) out.push_back((t["done"].get<bool>() ? "x " : "") + t["text"].get<std::string>());
    return out;
  }
};

TEST_F(HubTasks, AddCompleteEditRemoveAndReorderAmongOpenTasks) {
  EXPECT_EQ(call("get_tasks"), "ok []");
  EXPECT_EQ(call("add_task", {{"text", "  water the plants  "}}),
            R"(ok {"id":0,"text":"water the plants","done":false,"created_ts":1700000000,"due_ts":null,"acknowledged":false,"recurrence":null})");
  EXPECT_EQ(call("add_task", {{"text", " \n "}}), "ok null");
  for (const char* t : {"b", "c", "d"}) value("add_task", {{"text", t}});

  EXPECT_EQ(call("set_task_done", {{"id", 1}, {"done", true}}), "ok true");
  EXPECT_EQ(call("set_task_done", {{"id", 1}, {"done", true}}), "ok true");  // counted once
  EXPECT_EQ(call("set_task_done", {{"id", 9}, {"done", true}}), "ok false");
  EXPECT_EQ(listed(), (std::vector<std::string>{"water the plants", "x b", "c", "d"}));

  // newIndex counts open tasks only: without "d" they are "water the plants" and "c", so index
  // 1 is just before "c"; the done "b" is not counted.
  EXPECT_EQ(call("reorder_task", {{"id", 3}, {"newIndex", 1}}), "ok true");
  EXPECT_EQ(listed(), (std::vector<std::string>{"water the plants", "x b", "d", "c"}));
  EXPECT_EQ(call("reorder_task", {{"id", 0}, {"newIndex", 7}}), "ok true");  // past the open ones: the very end
  EXPECT_EQ(listed(), (std::vector<std::string>{"x b", "d", "c", "water the plants"}));
  EXPECT_EQ(call("reorder_task", {{"id", 1}, {"newIndex", 0}}), "ok false");  // a done task stays
  EXPECT_EQ(call("reorder_task", {{"id", 2}, {"newIndex", 0}}), "ok true");
  EXPECT_EQ(listed(), (std::vector<std::string>{"x b", "c", "d", "water the plants"}));

  EXPECT_EQ(call("edit_task", {{"id", 2}, {"text", "  "}}), "ok false");
  EXPECT_EQ(call("edit_task", {{"id", 2}, {"text", " call the bank "}}), "ok true");
  EXPECT_EQ(call("set_task_done", {{"id", 1}, {"done", false}}), "ok true");
  EXPECT_EQ(call("remove_task", {{"id", 3}}), "ok true");
  EXPECT_EQ(call("remove_task", {{"id", 3}}), "ok false");
  // The largest id is free again.
  EXPECT_EQ(value("add_task", {{"text", "e"}})["id"], 3);
  EXPECT_EQ(listed(), (std::vector<std::string>{"b", "call the bank", "water the plants", "e"}));

  // What the hub saw is what todos.json holds, encrypted, with one completion counted and
  // taken back, in the lifetime count and the month's log alike.
  const auto saved = core::tasks::TaskStore::load(data_file("todos.json"));
  EXPECT_EQ(saved.items.size(), 4u);
  EXPECT_EQ(saved.lifetime_completed, 0u);
  EXPECT_TRUE(saved.completion_log.empty());
}

// The month's figures and the lifetime figure count the same completions: a task ticked and
// unticked ten times, then ticked, is one.
TEST_F(HubTasks, TogglingATaskCountsOneCompletionInTheMonthAndTheLifetime) {
  value("add_task", {{"text", "file the receipts"}});
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(call("set_task_done", {{"id", 0}, {"done", true}}), "ok true");
    EXPECT_EQ(call("set_task_done", {{"id", 0}, {"done", false}}), "ok true");
  }
  EXPECT_EQ(call("set_task_done", {{"id", 0}, {"done", true}}), "ok true");
  // kStartUnix is in November 2023 in UTC.
  EXPECT_EQ(value("get_monthly_stats", {{"year", 2023}, {"month", 11}, {"tzOffsetMinutes", 0}})["tasks_completed"], 1);
  EXPECT_EQ(value("get_stats", {{"tzOffsetMinutes", 0}})["lifetime_tasks_completed"], 1);

  EXPECT_EQ(call("set_task_done", {{"id", 0}, {"done", false}}), "ok true");
  EXPECT_EQ(value("get_monthly_stats", {{"year", 2023}, {"month", 11}, {"tzOffsetMinutes", 0}})["tasks_completed"], 0);
  EXPECT_EQ(value("get_stats", {{"tzOffsetMinutes", 0}})["lifetime_tasks_completed"], 0);
}

TEST_F(HubTasks, DueTimesRecurrenceAndAcknowledgement) {
  value("add_task", {{"text", "stand-up"}});
  value("add_task", {{"text", "pay rent"}});
  const std::uint64_t nine_yesterday = kStartUnix - 86'400 - 600;
  EXPECT_EQ(call("set_task_due", {{"id", 0}, {"dueTs", nine_yesterday}}), "ok true");
  EXPECT_EQ(call("set_task_recurrence", {{"id", 0}, {"recurrence", "daily"}}), "ok true");
  EXPECT_EQ(call("set_task_recurrence", {{"id", 0}, {"recurrence", "hourly"}}).rfind("error ", 0), 0u);
  EXPECT_EQ(call("set_task_due", {{"id", 7}, {"dueTs", 1}}), "ok false");

  // Completing a daily reminder moves it one day on from its old due time; it stays open.
  EXPECT_EQ(call("set_task_done", {{"id", 0}, {"done", true}}), "ok true");
  auto task = value("get_tasks")[0];
  EXPECT_EQ(task["due_ts"], nine_yesterday + 86'400);
  EXPECT_EQ(task["done"], false);
  EXPECT_EQ(task["recurrence"], "daily");
  // Acknowledging it moves it on again, still unacknowledged.
  EXPECT_EQ(call("acknowledge_reminder", {{"id", 0}}), "ok true");
  task = value("get_tasks")[0];
  EXPECT_EQ(task["due_ts"], nine_yesterday + 2 * 86'400);
  EXPECT_EQ(task["acknowledged"], false);

  // A one-off reminder is acknowledged; a new due time (or none) makes it unacknowledged.
  EXPECT_EQ(call("set_task_due", {{"id", 1}, {"dueTs", kStartUnix - 5}}), "ok true");
  EXPECT_EQ(call("acknowledge_reminder", {{"id", 1}}), "ok true");
  EXPECT_EQ(value("get_tasks")[1]["acknowledged"], true);
  EXPECT_EQ(call("set_task_due", {{"id", 1}, {"dueTs", nullptr}}), "ok true");
  EXPECT_NE(call("get_tasks").find(R"("text":"pay rent","done":false,"created_ts":1700000000,"due_ts":null,"acknowledged":false)"),
            std::string::npos);
  EXPECT_EQ(call("acknowledge_reminder", {{"id", 5}}), "ok false");
  EXPECT_EQ(call("set_task_recurrence", {{"id", 0}, {"recurrence", nullptr}}), "ok true");
  EXPECT_EQ(value("get_tasks")[0]["recurrence"], nullptr);
}

// Start-up sends the first pass at once; set_task_done and acknowledge_reminder send one after
// their change; other changes wait for the loop, which runs every 15 s of the clock.
TEST_F(HubTasks, TheOverlayHearsOfDueRemindersFromStartUpTheHookAndTheLoop) {
  EXPECT_EQ(reminders(), std::vector<std::string>{"null"});

  value("add_task", {{"text", "10:00"}});
  value("add_task", {{"text", "9:00 first"}});
  value("add_task", {{"text", "9:00 second"}});
  value("set_task_due", {{"id", 0}, {"dueTs", kStartUnix + 10}});
  value("set_task_due", {{"id", 1}, {"dueTs", kStartUnix + 5}});
  value("set_task_due", {{"id", 2}, {"dueTs", kStartUnix + 5}});
  EXPECT_EQ(reminders().size(), 1u);  // no pass for these changes

  ASSERT_TRUE(clock_->wait_for_sleepers(kStoreLoops));
  clock_->advance(15s);
  ASSERT_TRUE(events_->wait_for_count(app::event::kReminder, 2));
  EXPECT_EQ(reminders().back(), R"({"id":1,"text":"9:00 first"})");

  value("acknowledge_reminder", {{"id", 1}});
  EXPECT_EQ(reminders().back(), R"({"id":2,"text":"9:00 second"})");
  value("set_task_done", {{"id", 2}, {"done", true}});
  EXPECT_EQ(reminders().back(), R"({"id":0,"text":"10:00"})");
  value("set_task_done", {{"id", 0}, {"done", true}});
  EXPECT_EQ(reminders().back(), "null");
  EXPECT_EQ(call("set_task_done", {{"id", 42}, {"done", true}}), "ok false");
  EXPECT_EQ(reminders().size(), 5u);  // an unknown id runs no pass

  // Nothing due: the overlay still hears null every 15 s.
  ASSERT_TRUE(clock_->wait_for_sleepers(kStoreLoops));
  clock_->advance(15s);
  ASSERT_TRUE(events_->wait_for_count(app::event::kReminder, 6));
  EXPECT_EQ(reminders().back(), "null");
}

}  // namespace
}  // namespace tavlo::test
