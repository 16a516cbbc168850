#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "app/bridge/dispatcher.h"
#include "app/shell/inline_commands.h"
#include "app/settings/tz_offset.h"
#include "app/hub/store_slots.h"
#include "core/crypto/data_key.h"
#include "core/crypto/lock_set.h"
#include "core/crypto/storage_issues.h"
#include "app/runtime/runtime.h"
#include "tests/support/temp_dir.h"
#include "tests/support/dispatcher_loop.h"

namespace tavlo::app::shell {
namespace {

using bridge::Dispatcher;
using bridge::Reply;
using bridge::SerialExecutor;
using bridge::TaskPool;
using core::json::Json;

namespace fs = std::filesystem;

class InlineCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", home_.path().c_str(), 1);
    core::crypto::set_data_key(core::crypto::random_key());
    register_inline_commands(loop_.dispatcher());
  }
  Reply call(std::string_view name, Json args) { return loop_.call(name, std::move(args)); }
  test::TempDir home_;
  runtime::ScopedRuntime runtime_;
  test::DispatcherLoop loop_;
};

TEST_F(InlineCommands, StatsBeforeAnyStoreIsLoadedAreAllZero) {
  auto r = call("get_stats", Json{{"tzOffsetMinutes", 0}});
  ASSERT_TRUE(r);
  const Json& s = *r;
  EXPECT_EQ(s.begin().key(), "total_words");
  EXPECT_EQ(s["total_words"], 0);
  EXPECT_EQ(s["last7_words"], Json(std::vector<int>(7, 0)));
  EXPECT_EQ(s["last7_time_saved"].size(), 7u);
  EXPECT_EQ(s["heatmap_words"].size(), 70u);
  EXPECT_EQ(s["heatmap_time_saved"].size(), 70u);
  EXPECT_EQ(s["lifetime_documents_generated"], 0);
  EXPECT_FALSE(call("get_stats", Json{{"tzOffsetMinutes", "60"}}));
}

TEST_F(InlineCommands, StatsCountOtherStores) {
  core::tasks::TaskStore tasks;
  tasks.lifetime_completed = 4;
  hub::tasks_slot().fill(std::move(tasks));
  core::stats::StatsStore stats;
  stats.record(90, 60000, 400, 1700000000, "hello world", std::string("com.example.editor"), std::nullopt);
  hub::stats_slot().fill(std::move(stats));
  auto r = call("get_stats", Json{{"tzOffsetMinutes", -60}});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["total_words"], 90);
  EXPECT_EQ((*r)["avg_wpm"], 90);
  EXPECT_EQ((*r)["lifetime_tasks_completed"], 4);
}

TEST_F(InlineCommands, HistoryTagChangesAndSavesOnlyWhenARecordMatches) {
  EXPECT_EQ(*call("set_history_tag", Json{{"tsUnix", 5}, {"text", "a"}, {"tag", "work"}}), Json(false));  // empty slot
  core::stats::StatsStore stats;
  stats.record(2, 1000, 5, 1700000000, "note this", std::nullopt, std::nullopt);
  hub::stats_slot().fill(std::move(stats));
  const auto file = hub::stats_slot().path();

  EXPECT_EQ(*call("set_history_tag", Json{{"tsUnix", 1700000000}, {"text", "other"}, {"tag", "work"}}), Json(false));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(*call("set_history_tag", Json{{"tsUnix", 1700000000}, {"text", "note this"}, {"tag", "work"}}), Json(true));
  EXPECT_TRUE(fs::exists(file));
  const auto tags = hub::stats_slot().with([](auto& s) { return s.all_tags(); });
  EXPECT_EQ(*tags, std::vector<std::string>{"work"});
  EXPECT_EQ(*call("set_history_tag", Json{{"tsUnix", 1700000000}, {"text", "note this"}, {"tag", nullptr}}), Json(true));
  EXPECT_TRUE(hub::stats_slot().with([](auto& s) { return s.all_tags(); })->empty());
}

TEST_F(InlineCommands, CloudHistoryEditsAndDeletes) {
  EXPECT_EQ(*call("delete_cloud_history_entry", Json{{"id", 0}}), Json(false));  // empty slot
  core::cloud_history::CloudHistoryStore store;
  core::cloud_history::NewAnswer answer;
  answer.instruction = "summarise";
  answer.text = "the answer";
  const auto id = store.record(answer, 1700000000, 0)->id;
  hub::cloud_history_slot().fill(std::move(store));

  EXPECT_EQ(*call("set_cloud_history_text", Json{{"id", id}, {"text", "   "}}), Json(false));
  EXPECT_EQ(*call("set_cloud_history_text", Json{{"id", id}, {"text", "  edited "}}), Json(true));
  EXPECT_TRUE(fs::exists(hub::cloud_history_slot().path()));
  EXPECT_EQ(*call("delete_cloud_history_entry", Json{{"id", id}}), Json(true));
  EXPECT_EQ(*call("delete_cloud_history_entry", Json{{"id", id}}), Json(false));
  EXPECT_EQ(hub::cloud_history_slot().with([](auto& s) { return s.lifetime_actions; }), 1u);
}

TEST_F(InlineCommands, StorageIssuesAndTimeZoneOffset) {
  EXPECT_EQ(*call("get_storage_issues", Json::object()), Json::array());
  core::crypto::record_storage_issue("tasks", "decrypt failed");
  core::crypto::lock_store("tasks");
  core::crypto::record_storage_issue("notes", "write failed: disk full");
  EXPECT_EQ(core::json::compact(*call("get_storage_issues", Json::object())),
            R"([{"store":"notes","reason":"write failed: disk full","locked":false},)"
            R"({"store":"tasks","reason":"decrypt failed","locked":true}])");

  EXPECT_EQ(*call("set_tz_offset", Json{{"tzOffsetMinutes", 300}}), Json(nullptr));
  EXPECT_EQ(hotkey::imp::tz_offset_minutes(), 300);
  EXPECT_EQ(*call("set_tz_offset", Json{{"tzOffsetMinutes", -60}}), Json(nullptr));
  EXPECT_EQ(hotkey::imp::tz_offset_minutes(), -60);
}

}  // namespace
}  // namespace tavlo::app::shell
