// The monthly usage report against a loopback HTTPS service: the month it concerns at the
// month's and the year's edges with time-zone offsets, its body, a month reported once, the
// report turned off or not known to be allowed, a refused upload, and one report per process
// however often the hub reports its offset.
#include "app/usage_insights/usage_report.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/base/crash_report.h"
#include "app/settings/settings_store.h"
#include "app/settings/tz_offset.h"
#include "app/hub/store_slots.h"
#include "app/runtime/runtime.h"
#include "app/shell/inline_commands.h"
#include "core/crypto/data_key.h"
#include "core/crypto/lock_set.h"
#include "core/json/json.h"
#include "core/usage_insights/usage_insights.h"
#include "tests/support/dispatcher_loop.h"
#include "tests/support/fixed_wall_clock.h"
#include "tests/support/report_service.h"
#include "tests/support/temp_dir.h"

namespace tavlo::app::usage_insights {
namespace {

using core::json::Json;
using core::usage_insights::UsageInsightsState;
using test::ReportService;

// Three hours past midnight in UTC, so an offset of 180 minutes puts local time exactly at March's
// midnight, and 181 puts it back into 28 February.
constexpr std::int64_t k1March2025At3Utc = 1740798000;  // 2025-03-01T03:00:00Z

class UsageReport : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", home_.path().c_str(), 1);
    service_.point_here();
  }

  // A fresh process at `now`: its runtime, a data key, and the stores as start-up leaves them.
  void start(std::int64_t now, UsageInsightsState state = {}) {
    runtime_.reset();
    clock_ = std::make_shared<test::FixedWallClock>(now);
    runtime::Services s;
    s.wall_clock = clock_;
    s.log = [this](const std::string& line) {
      // The upload can log from another thread, hence the mutex; it is mutable so the const log()
      // can lock it.
      std::lock_guard lock(mu_);
      log_.push_back(line);
    };
    runtime_.emplace(std::move(s));
    core::crypto::set_data_key(key_);
    hub::usage_insights_slot().fill(std::move(state));
    hub::stats_slot().fill({});
  }
  std::optional<std::string> last_sent_in_memory() {
    // Dereferences the result of with(), so this is only called while the slot is filled.
    return *hub::usage_insights_slot().with([](UsageInsightsState& s) { return s.last_sent_month; });
  }
  std::optional<std::string> last_sent_on_disk() {
    // Reads the file directly instead of the slot, to show what a later process would load.
    return UsageInsightsState::load(hub::usage_insights_slot().path()).last_sent_month;
  }
  std::vector<std::string> log() const {
    std::lock_guard lock(mu_);
    return log_;
  }

  test::TempDir home_;
  ReportService service_;
  const core::crypto::Key key_ = core::crypto::random_key();
  std::shared_ptr<test::FixedWallClock> clock_;
  mutable std::mutex mu_;
  std::vector<std::string> log_;
  std::optional<runtime::ScopedRuntime> runtime_;
};

TEST_F(UsageReport, TheLastClosedLocalMonthAtTheEdges) {
  struct Case {
    std::int64_t now;
    std::int32_t offset;
    std::int32_t year;
    std::uint32_t month;
  };
  // A positive offset lies west of UTC and local time is UTC minus the offset. For example,
  // 1735691400 with offset 60 gives 23:30 on 31 December, so the last closed month is November
  // 2024.
  const Case cases[] = {
      {k1March2025At3Utc, 300, 2025, 1},   // 22:00 on 28 February in UTC-5
      {k1March2025At3Utc, 0, 2025, 2},
      {k1March2025At3Utc, 180, 2025, 2},   // exactly midnight local: already March
      {k1March2025At3Utc, 181, 2025, 1},   // one minute before it
      {k1March2025At3Utc, -600, 2025, 2},  // east of Greenwich
      {1736942400, 0, 2024, 12},           // 2025-01-15T12:00Z: December of the year before
      {1735691400, 60, 2024, 11},          // 2025-01-01T00:30Z is 23:30 on 31 December in UTC-1
      {1709251200, 0, 2024, 2},            // 2024-03-01T00:00Z: the leap February
  };
  std::size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.now) + " offset " + std::to_string(c.offset));
    start(c.now);
    // The second argument is the user's choice: true allows the report, false turns it off and
    // nullopt means the choice is not known.
    upload_thread(c.offset, true);
    // The service is shared across every start in the loop, so each case adds exactly one request.
    ASSERT_EQ(service_.requests().size(), ++sent);
    const auto body = core::json::parse(service_.requests().back().body);
    ASSERT_TRUE(body);
    EXPECT_EQ((*body)["year"], c.year);
    EXPECT_EQ((*body)["month"], c.month);
    const std::string key = core::usage_insights::month_key(c.year, c.month);
    EXPECT_EQ(last_sent_in_memory(), key);
    EXPECT_EQ(last_sent_on_disk(), key);
  }
}

TEST_F(UsageReport, TheBodyHasItsKeysInOrderAndTheMonthsNumbers) {
  start(k1March2025At3Utc);
  // Only the February record belongs to the reported month. So total_words is 120, total_sessions
  // is 1, and 60000 becomes 60.0 speaking seconds. The March record is left out.
  hub::stats_slot().mutate([](core::stats::StatsStore& s) {
    s.record(120, 60000, 600, 1739000000, "in february", std::nullopt, std::nullopt);  // 2025-02-08
    s.record(50, 30000, 250, 1741000000, "in march", std::nullopt, std::nullopt);      // 2025-03-03
    return true;
  });
  upload_thread(0, true);
  ASSERT_EQ(service_.requests().size(), 1u);
  const auto request = service_.requests()[0];
  EXPECT_EQ(request.path, "/usage-insights");
  EXPECT_EQ(request.content_type, "application/json");
  const auto body = core::json::parse(request.body);
  ASSERT_TRUE(body);
  // Parsing and compacting again must reproduce the body byte for byte, so the body carries no
  // extra whitespace.
  EXPECT_EQ(request.body, core::json::compact(*body)) << "compact JSON";
  std::vector<std::string> keys;
  // Relies on items() returning keys in the order they appear in the body.
  for (const auto& [k, v] : body->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "install_id", "app_version", "os_version", "sent_at", "year", "month", "total_words",
                      "total_sessions", "total_speaking_secs", "avg_wpm", "time_saved_secs", "avg_time_saved_secs",
                      "tasks_completed", "emails", "whatsapp", "snippets_expanded", "cloud_actions", "notes_created",
                      "recordings_made", "reference_docs_opened", "documents_generated"}));
  EXPECT_EQ((*body)["install_id"], base::crash_report::install_id());
  EXPECT_EQ((*body)["app_version"], "0.1.0");
  EXPECT_EQ((*body)["sent_at"], k1March2025At3Utc);
  EXPECT_EQ((*body)["total_words"], 120);
  EXPECT_EQ((*body)["total_sessions"], 1);
  EXPECT_EQ((*body)["total_speaking_secs"], 60.0);
}

TEST_F(UsageReport, AnEmptyMonthIsReportedToo) {
  start(k1March2025At3Utc);
  upload_thread(0, true);
  ASSERT_EQ(service_.requests().size(), 1u);
  const auto body = core::json::parse(service_.requests()[0].body);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["total_words"], 0);
  EXPECT_EQ((*body)["total_sessions"], 0);
  EXPECT_EQ((*body)["tasks_completed"], 0);
}

TEST_F(UsageReport, AMonthAlreadyDealtWithIsNotSentAgain) {
  // The state already names the last closed month, so nothing is sent, and the file is never
  // written.
  start(k1March2025At3Utc, UsageInsightsState{"2025-02"});
  upload_thread(0, true);
  EXPECT_TRUE(service_.requests().empty());
  EXPECT_EQ(last_sent_in_memory(), "2025-02");
  EXPECT_FALSE(std::filesystem::exists(hub::usage_insights_slot().path())) << "nothing was written";
}

TEST_F(UsageReport, TurnedOffTheMonthIsMarkedAndNeverSent) {
  start(k1March2025At3Utc, UsageInsightsState{"2025-01"});
  upload_thread(0, false);
  EXPECT_TRUE(service_.requests().empty());
  // Turned off, the month is still recorded as dealt with, on disk, without any request.
  EXPECT_EQ(last_sent_on_disk(), "2025-02");

  // Turned on again in a later process of the same month: that month stays unsent.
  start(k1March2025At3Utc, UsageInsightsState::load(hub::usage_insights_slot().path()));
  upload_thread(0, true);
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(UsageReport, WhileTheChoiceIsUnknownNothingIsSentOrMarked) {
  start(k1March2025At3Utc, UsageInsightsState{"2025-01"});
  upload_thread(0, std::nullopt);
  EXPECT_TRUE(service_.requests().empty());
  // An unknown choice neither sends nor moves the marker, so the month stays pending until a
  // choice is made.
  EXPECT_EQ(last_sent_in_memory(), "2025-01");
}

TEST_F(UsageReport, ARefusedUploadIsTriedAgainByTheNextProcess) {
  start(k1March2025At3Utc, UsageInsightsState{"2025-01"});
  service_.answer_with(503);
  upload_thread(0, true);
  ASSERT_EQ(service_.requests().size(), 1u);
  EXPECT_EQ(log(), (std::vector<std::string>{"[kobu] usage insights upload failed, will retry next launch: HTTP status 503"}));
  EXPECT_EQ(last_sent_in_memory(), "2025-01");

  // The same process never tries again; the next one does.
  upload_thread(0, true);
  EXPECT_EQ(service_.requests().size(), 1u);
  service_.answer_with(200);
  start(k1March2025At3Utc, UsageInsightsState{"2025-01"});
  upload_thread(0, true);
  EXPECT_EQ(service_.requests().size(), 2u);
  // Only a successful upload moves the marker on disk to the reported month.
  EXPECT_EQ(last_sent_on_disk(), "2025-02");
}

TEST_F(UsageReport, BeforeTheStateIsLoadedTheProcessReportsNothing) {
  start(k1March2025At3Utc);
  // A new runtime replaces the one start() filled, so the usage slot is not loaded when the first
  // upload runs.
  runtime_.reset();
  runtime::Services s;
  s.wall_clock = clock_;
  runtime_.emplace(std::move(s));
  core::crypto::set_data_key(key_);
  upload_thread(0, true);
  hub::usage_insights_slot().fill({});
  // Filling the slot afterwards in the same process still sends nothing: the attempt made before
  // loading used up this process's one report.
  upload_thread(0, true);
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(UsageReport, TwoOffsetsFromTheHubSendOneReport) {
  start(k1March2025At3Utc);
  test::DispatcherLoop loop;
  shell::register_inline_commands(loop.dispatcher());
  EXPECT_EQ(*loop.call("set_tz_offset", Json{{"tzOffsetMinutes", 300}}), Json(nullptr));
  EXPECT_EQ(*loop.call("set_tz_offset", Json{{"tzOffsetMinutes", 0}}), Json(nullptr));
  // The upload runs on a runtime thread, so the test waits for it before counting requests.
  ASSERT_TRUE(runtime_->wait_for_threads());
  ASSERT_EQ(service_.requests().size(), 1u);
  // The first offset decided the month: January, as seen from UTC-5.
  EXPECT_EQ((*core::json::parse(service_.requests()[0].body))["month"], 1);
  // The later offset is still stored, even though it did not cause a second report.
  EXPECT_EQ(hotkey::imp::tz_offset_minutes(), 0);
}

TEST_F(UsageReport, SettingsThatCannotBeReadSendNothingFromTheHubsOffset) {
  start(k1March2025At3Utc);
  // With the settings store locked, the choice cannot be read, so the hub's offset neither sends a
  // report nor sets the marker.
  core::crypto::lock_store("settings");
  test::DispatcherLoop loop;
  shell::register_inline_commands(loop.dispatcher());
  EXPECT_EQ(*loop.call("set_tz_offset", Json{{"tzOffsetMinutes", 0}}), Json(nullptr));
  ASSERT_TRUE(runtime_->wait_for_threads());
  EXPECT_TRUE(service_.requests().empty());
  EXPECT_EQ(last_sent_in_memory(), std::nullopt);
}

}  // namespace
}  // namespace tavlo::app::usage_insights
