// The real `tavlo --headless` process: the hub's commands are wired into its bridge, and the
// reminder pass reaches the overlay's event stream. It runs on a private keyring (main()
// below), so its data key is real and its changes are saved, except where a case takes that
// away: then no change is answered as made, and a restart shows what the hub showed.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>

#include "core/inventory/inventory.h"
#include "core/json/json.h"
#include "core/storage/key_resolution.h"
#include "core/tasks/task_store.h"
#include "platform/linux/secret_service_key_store.h"
#include "tests/support/private_keyring.h"
#include "tests/support/tavlo_process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using tavlo::core::json::Json;
using tavlo::core::tasks::TaskStore;

constexpr std::uint64_t kMaxId = std::numeric_limits<std::uint64_t>::max();

class HeadlessHub : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each case makes its key afresh.
    tavlo::platform::SecretServiceKeyStore keys;
    ASSERT_TRUE(keys.delete_secret(tavlo::core::storage::kKeyService, tavlo::core::storage::kKeyAccount));
  }
  void TearDown() override { stop(); }

  // Starts (or starts again) in the case's folder, on the keyring unless told otherwise.
  void start(bool keyring = true) {
    stop();
    tavlo::test::HeadlessTavlo::Options options;
    options.root = tmp_.path();
    options.session_bus = keyring;
    app_.emplace(options);
    ASSERT_TRUE(app_->started()) << app_->standard_error();
  }
  void stop() {
    if (app_ && app_->started()) {
      EXPECT_EQ(app_->end(), 0) << app_->standard_error();
    }
    app_.reset();
  }

  std::string invoke(const std::string& name, const Json& args = Json::object()) const {
    return app_->bridge().invoke_text(name, args, "main");
  }
  tavlo::test::EventStreamReader overlay_events(const std::string& marker) const {
    return {app_->bridge().port, app_->bridge().token, "kobu_bar", marker};
  }
  fs::path data() const { return tmp_.path() / "home/Library/Application Support/Tavlo"; }

  // The data key the application keeps in the keyring, set in this process too, so the test
  // reads and writes the store files as the application does.
  static void use_the_applications_key(const fs::path& data_folder) {
    tavlo::platform::SecretServiceKeyStore keys;
    ASSERT_EQ(tavlo::core::storage::resolve_data_key(keys, data_folder, tavlo::core::inventory::encrypted_data_exists),
              tavlo::core::storage::KeyResolution::Loaded);
  }

  const tavlo::test::TempDir tmp_;
  std::optional<tavlo::test::HeadlessTavlo> app_;
};

TEST_F(HeadlessHub, CommandsAnswerAndTheOverlayHearsTheNextDueReminder) {
  // Two reminders already due, written before the files were encrypted.
  fs::create_directories(data());
  TaskStore tasks;
  tasks.add("renew passport", 1'600'000'000)->due_ts = 1'600'000'100;
  tasks.add("book dentist", 1'600'000'000)->due_ts = 1'600'000'200;
  std::ofstream(data() / "todos.json") << tavlo::core::json::compact(tasks.to_json());
  start();

  EXPECT_NE(invoke("get_tasks").find(R"("text":"renew passport")"), std::string::npos);
  EXPECT_EQ(invoke("add_note", Json{{"text", "kept"}}).rfind(R"(ok {"id":0,"title":"","text":"kept")", 0), 0u);
  EXPECT_NE(invoke("get_notes").find("kept"), std::string::npos);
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

// Without a session bus there is no data key and nothing can be saved: nothing is answered as
// added or changed, and the hub goes on showing the file's tasks.
TEST_F(HeadlessHub, WithoutADataKeyNoChangeIsAnsweredAsMade) {
  fs::create_directories(data());
  TaskStore tasks;
  tasks.add("renew passport", 1'600'000'000);
  std::ofstream(data() / "todos.json") << tavlo::core::json::compact(tasks.to_json());
  start(/*keyring=*/false);
  const std::string listed = invoke("get_tasks");
  EXPECT_NE(listed.find(R"("text":"renew passport")"), std::string::npos);

  EXPECT_EQ(invoke("add_task", Json{{"text", "lost"}}), "ok null");
  EXPECT_EQ(invoke("add_note", Json{{"text", "lost"}}), "ok null");
  EXPECT_EQ(invoke("set_task_done", Json{{"id", 0}, {"done", true}}), "ok false");
  EXPECT_EQ(invoke("edit_task", Json{{"id", 0}, {"text", "renew the passport"}}), "ok false");
  EXPECT_EQ(invoke("get_tasks"), listed);
  EXPECT_EQ(invoke("get_notes"), "ok []");
}

// todos.json made unwritable under the running application (a folder in its place, which no
// write replaces, whoever runs the test): edits answer false, the hub keeps showing the old
// values, and the next start, with the file back, shows the same.
TEST_F(HeadlessHub, EditsThatCannotBeSavedAreAnsweredFalseAndARestartAgrees) {
  start();
  ASSERT_EQ(invoke("add_task", Json{{"text", "water the plants"}}).rfind("ok {", 0), 0u);
  ASSERT_EQ(invoke("add_task", Json{{"text", "call the bank"}}).rfind("ok {", 0), 0u);
  ASSERT_EQ(invoke("set_task_done", Json{{"id", 1}, {"done", true}}), "ok true");
  const std::string before = invoke("get_tasks");

  const fs::path file = data() / "todos.json";
  const fs::path aside = data() / "todos.json.aside";
  fs::rename(file, aside);
  fs::create_directory(file);
  EXPECT_EQ(invoke("edit_task", Json{{"id", 0}, {"text", "water the roses"}}), "ok false");
  EXPECT_EQ(invoke("set_task_done", Json{{"id", 0}, {"done", true}}), "ok false");
  EXPECT_EQ(invoke("set_task_done", Json{{"id", 1}, {"done", false}}), "ok false");
  EXPECT_EQ(invoke("remove_task", Json{{"id", 1}}), "ok false");
  EXPECT_EQ(invoke("add_task", Json{{"text", "lost"}}), "ok null");
  EXPECT_EQ(invoke("get_tasks"), before);
  EXPECT_NE(invoke("get_storage_issues").find(R"({"store":"tasks","reason":"write failed: )"), std::string::npos);

  stop();
  fs::remove(file);
  fs::rename(aside, file);
  start();
  EXPECT_EQ(invoke("get_tasks"), before);
}

// A todos.json whose largest id is the largest there is (a damaged or hand-edited file): the
// add is refused as a failed save is, and the task that has the id keeps it alone, so removing
// it removes nothing else.
TEST_F(HeadlessHub, NoIdLeftRefusesTheAdd) {
  start();
  ASSERT_EQ(invoke("add_task", Json{{"text", "first"}}).rfind("ok {", 0), 0u);
  ASSERT_EQ(invoke("add_task", Json{{"text", "second"}}).rfind("ok {", 0), 0u);
  stop();

  use_the_applications_key(data());
  auto tasks = TaskStore::load(data() / "todos.json");
  ASSERT_EQ(tasks.items.size(), 2u);
  tasks.items[1].id = kMaxId;
  ASSERT_TRUE(tasks.save(data() / "todos.json"));

  start();
  const std::string before = invoke("get_tasks");
  EXPECT_NE(before.find(R"("id":18446744073709551615,"text":"second")"), std::string::npos) << before;
  EXPECT_EQ(invoke("add_task", Json{{"text", "third"}}), "ok null");
  EXPECT_EQ(invoke("get_tasks"), before);
  EXPECT_EQ(invoke("remove_task", Json{{"id", kMaxId}}), "ok true");
  const std::string after = invoke("get_tasks");
  EXPECT_NE(after.find(R"("text":"first")"), std::string::npos) << after;
  EXPECT_EQ(after.find(R"("text":"second")"), std::string::npos) << after;
}

// The figures of the month a time falls in (UTC), as the statistics page asks for them.
Json month_of(std::time_t t) {
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  return Json{{"year", utc.tm_year + 1900}, {"month", utc.tm_mon + 1}, {"tzOffsetMinutes", 0}};
}

// Ticked and unticked ten times, then ticked: one completion in the month's figures as in the
// lifetime count, before a restart and after it.
TEST_F(HeadlessHub, TogglingATaskCountsOneCompletion) {
  start();
  ASSERT_EQ(invoke("add_task", Json{{"text", "file the receipts"}}).rfind("ok {", 0), 0u);
  const Json month = month_of(std::time(nullptr));
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(invoke("set_task_done", Json{{"id", 0}, {"done", true}}), "ok true");
    EXPECT_EQ(invoke("set_task_done", Json{{"id", 0}, {"done", false}}), "ok true");
  }
  EXPECT_EQ(invoke("set_task_done", Json{{"id", 0}, {"done", true}}), "ok true");
  // The completion was stamped in this month or, at a month's very end, the next.
  const Json later = month_of(std::time(nullptr));

  const auto expect_one_completion = [&](const char* when) {
    const auto completed = [&](const Json& m) {
      const auto reply = tavlo::core::json::parse(invoke("get_monthly_stats", m).substr(3));
      return reply ? (*reply)["tasks_completed"].get<int>() : -1;
    };
    EXPECT_EQ(completed(month) + (later == month ? 0 : completed(later)), 1) << when;
    EXPECT_NE(invoke("get_stats", Json{{"tzOffsetMinutes", 0}}).find(R"("lifetime_tasks_completed":1,)"), std::string::npos)
        << when;
  };
  expect_one_completion("before a restart");
  start();
  expect_one_completion("after a restart");
}

}  // namespace

int main(int argc, char** argv) { return tavlo::test::keyring::run_tests_with_private_keyring(argc, argv); }
