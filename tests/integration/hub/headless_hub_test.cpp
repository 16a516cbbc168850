// The real `tavlo --headless` process: the hub's commands are wired into its bridge, and the
// reminder pass reaches the overlay's event stream. The process runs without a session bus, so
// the data key cannot be had: a legacy plain todos.json is still read, changes live in memory
// only, and adding a task (which needs its save) answers null.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/json/json.h"
#include "core/tasks/task_store.h"
#include "tests/support/tavlo_process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using tavlo::core::json::Json;

class HeadlessHub : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path data = tmp_.path() / "home/Library/Application Support/Tavlo";
    fs::create_directories(data);
    // Two reminders already due, written before the files were encrypted.
    tavlo::core::tasks::TaskStore tasks;
    tasks.add("renew passport", 1'600'000'000).due_ts = 1'600'000'100;
    tasks.add("book dentist", 1'600'000'000).due_ts = 1'600'000'200;
    std::ofstream(data / "todos.json") << tavlo::core::json::compact(tasks.to_json());
    tavlo::test::HeadlessTavlo::Options options;
    options.root = tmp_.path();
    app_.emplace(options);
    ASSERT_TRUE(app_->started()) << app_->standard_error();
  }
  void TearDown() override {
    if (app_ && app_->started()) {
      EXPECT_EQ(app_->end(), 0) << app_->standard_error();
    }
  }

  std::string invoke(const std::string& name, const Json& args = Json::object()) const {
    return app_->bridge().invoke_text(name, args, "main");
  }
  tavlo::test::EventStreamReader overlay_events(const std::string& marker) const {
    return {app_->bridge().port, app_->bridge().token, "kobu_bar", marker};
  }

  const tavlo::test::TempDir tmp_;
  std::optional<tavlo::test::HeadlessTavlo> app_;
};

TEST_F(HeadlessHub, CommandsAnswerAndTheOverlayHearsTheNextDueReminder) {
  EXPECT_NE(invoke("get_tasks").find(R"("text":"renew passport")"), std::string::npos);
  // Without a data key nothing can be saved: a new task is not reported as added.
  EXPECT_EQ(invoke("add_task", Json{{"text", "lost"}}), "ok null");
  EXPECT_EQ(invoke("add_note", Json{{"text", "kept in memory"}}).rfind(R"(ok {"id":0,"title":"","text":"kept in memory")", 0), 0u);
  EXPECT_NE(invoke("get_notes").find("kept in memory"), std::string::npos);
  EXPECT_EQ(invoke("load_more_history", Json{{"offset", 0}}), R"(ok {"kind":"history","tag":null,"query":null,"items":[],"more":0})");
  EXPECT_EQ(invoke("set_task_recurrence", Json{{"id", 0}, {"recurrence", "hourly"}}).rfind("error ", 0), 0u);

  auto events = overlay_events("book dentist");
  ASSERT_TRUE(events.opened());
  // Completing the first reminder runs the pass at once: the second is next.
  EXPECT_EQ(invoke("set_task_done", Json{{"id", 0}, {"done", true}}), "ok true");
  const std::string stream = events.text();
  EXPECT_NE(stream.find(R"(data: {"event":"kobu://flowbar/reminder","payload":{"id":1,"text":"book dentist"}})"),
            std::string::npos)
      << stream;
}

}  // namespace
