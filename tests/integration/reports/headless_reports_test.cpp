// Crash reports and storage recovery in the real `tavlo --headless`, over its loopback bridge,
// with a real gnome-keyring in a private D-Bus session (main() below) and a loopback HTTPS
// report service: pending reports go out at start; a locked store is reset and a failed write
// retried through the commands; a lost key is reset with all local data, and the next start
// begins afresh with a new key.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "core/json/json.h"
#include "core/storage/key_resolution.h"
#include "core/usage_insights/usage_insights.h"
#include "platform/linux/secret_service_key_store.h"
#include "tests/integration/reports/headless_app.h"
#include "tests/support/private_keyring.h"
#include "tests/support/report_service.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using tavlo::core::json::Json;
using tavlo::test::HeadlessApp;
using tavlo::test::ReportService;

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

// The data key's item in the test's keyring.
std::optional<std::string> stored_key() {
  tavlo::platform::SecretServiceKeyStore keys;
  auto item = keys.read_secret(tavlo::core::storage::kKeyService, tavlo::core::storage::kKeyAccount);
  EXPECT_TRUE(item) << item.error().message;
  return item ? *item : std::nullopt;
}

class HeadlessReports : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts from an empty keyring.
    tavlo::platform::SecretServiceKeyStore keys;
    ASSERT_TRUE(keys.delete_secret(tavlo::core::storage::kKeyService, tavlo::core::storage::kKeyAccount));
  }
  std::unique_ptr<HeadlessApp> start() { return std::make_unique<HeadlessApp>(tmp_.path(), service_.env()); }
  fs::path data() const { return tmp_.path() / "home" / "Library" / "Application Support" / "Tavlo"; }

  tavlo::test::TempDir tmp_;
  ReportService service_;
};

TEST_F(HeadlessReports, PendingCrashReportsAreSentAtStart) {
  const fs::path pending = data() / "diagnostics" / "pending";
  write(pending / "1700000000-00000000000000aa.json", R"({"kind":"panic","n":1})");
  write(pending / "1700000001-00000000000000bb.json", R"({"kind":"panic","n":2})");
  write(pending / "notes.txt", "not a report");
  service_.answer_with([](const ReportService::Request& r) { return r.body.find("\"n\":2") != std::string::npos ? 500 : 200; });

  auto app = start();
  ASSERT_TRUE(service_.wait_for(2));
  ASSERT_TRUE(tavlo::test::eventually([&] {
    return app->stderr_text().find("[kobu] crash report upload failed, will retry next launch: HTTP status 500") !=
           std::string::npos;
  })) << app->stderr_text();
  EXPECT_EQ(names_in(pending), (std::set<std::string>{"1700000001-00000000000000bb.json", "notes.txt"}));
  for (const auto& r : service_.requests()) {
    EXPECT_EQ(r.path, "/crash-report");
    EXPECT_EQ(r.content_type, "application/json");
  }
  EXPECT_EQ(app->stop(), 0);
}

TEST_F(HeadlessReports, TheHubsOffsetsSendOneUsageReportForTheLastClosedMonth) {
  auto app = start();
  const auto month = tavlo::core::usage_insights::previous_closed_month(std::time(nullptr), 300);
  EXPECT_EQ(app->invoke("set_tz_offset", Json{{"tzOffsetMinutes", 300}}), "ok null");
  EXPECT_EQ(app->invoke("set_tz_offset", Json{{"tzOffsetMinutes", -60}}), "ok null");
  ASSERT_TRUE(service_.wait_for(1));
  EXPECT_EQ(app->stop(), 0);

  ASSERT_EQ(service_.requests().size(), 1u);
  const auto request = service_.requests()[0];
  EXPECT_EQ(request.path, "/usage-insights");
  const auto body = tavlo::core::json::parse(request.body);
  ASSERT_TRUE(body) << request.body;
  EXPECT_EQ((*body)["year"], month.year);
  EXPECT_EQ((*body)["month"], month.month);
  EXPECT_EQ((*body)["total_sessions"], 0);
  EXPECT_EQ((*body)["install_id"].get<std::string>().size(), 16u);
}

TEST_F(HeadlessReports, ALockedStoreIsResetAndAFailedWriteRetried) {
  // A first start makes the key; the next finds a contacts file and a documents index that the
  // key does not open, and documents beside them.
  {
    auto first = start();
    EXPECT_EQ(first->invoke("get_storage_issues"), "ok []");
    EXPECT_EQ(first->stop(), 0);
  }
  write(data() / "contacts.json", "TVE\x01 sealed with another key");
  write(data() / "documents.json", "TVE\x01 sealed with another key");
  write(data() / "documents" / "1.pdf", "payload");
  write(data() / "documents" / "notes.pdf", "the user's own");

  auto app = start();
  const std::string issues = app->invoke("get_storage_issues");
  EXPECT_NE(issues.find(R"("store":"contacts")"), std::string::npos) << issues;
  EXPECT_NE(issues.find(R"("store":"documents")"), std::string::npos) << issues;

  EXPECT_EQ(app->invoke("reset_storage_issue", Json{{"store", "tasks"}}), R"(error "tasks is not locked")");
  EXPECT_EQ(app->invoke("reset_storage_issue", Json{{"store", "contacts"}}), "ok null");
  EXPECT_EQ(app->invoke("reset_storage_issue", Json{{"store", "documents"}}), "ok null");
  EXPECT_EQ(app->invoke("get_storage_issues"), "ok []");
  EXPECT_EQ(names_in(data() / "documents"), std::set<std::string>{"notes.pdf"});
  // The empty stores are written over what no key opened.
  for (const char* f : {"contacts.json", "documents.json"}) {
    const std::string now = HeadlessApp::read(data() / f);
    EXPECT_EQ(now.rfind("TVE", 0), 0u) << f;
    EXPECT_EQ(now.find("another key"), std::string::npos) << f;
  }

  // A settings save that cannot land, then room again: the retry writes the settings.
  fs::remove(data() / "settings.json");
  write(data() / "settings.json" / "in-the-way", "x");
  const Json settings = Json{{"settings", {{"cleanup_mode", "raw"}, {"cleanup_level", "light"}}}};
  EXPECT_EQ(app->invoke("set_settings", settings).rfind("error ", 0), 0u);
  EXPECT_NE(app->invoke("get_storage_issues").find(R"("store":"settings","reason":"write failed: )"), std::string::npos);
  EXPECT_EQ(app->invoke("retry_storage_issue", Json{{"store", "contacts"}}),
            R"(error "contacts has no retryable write failure")");
  fs::remove_all(data() / "settings.json");
  EXPECT_EQ(app->invoke("retry_storage_issue", Json{{"store", "settings"}}), "ok null");
  EXPECT_EQ(app->invoke("get_storage_issues"), "ok []");
  EXPECT_EQ(HeadlessApp::read(data() / "settings.json").rfind("TVE", 0), 0u);

  // With the key in its place there is nothing for a reset of all data to do.
  EXPECT_EQ(app->invoke("reset_all_local_data"), R"(error "no active keychain issue to reset")");
  EXPECT_TRUE(fs::exists(data() / "contacts.json"));
  EXPECT_EQ(app->stop(), 0);
}

TEST_F(HeadlessReports, ResettingAllLocalDataBehindALostKeyLeavesAFreshStart) {
  {
    auto first = start();
    EXPECT_EQ(first->invoke("set_settings", Json{{"settings", {{"cleanup_mode", "raw"}, {"cleanup_level", "light"}}}}),
              "ok null");
    EXPECT_EQ(first->stop(), 0);
  }
  write(data() / "documents" / "1.pdf", "payload");
  write(data() / "models" / "ggml-base.bin", "a model");
  // The key in the keyring is damaged: the data written with the real one can no longer be read.
  tavlo::platform::SecretServiceKeyStore keys;
  ASSERT_TRUE(keys.store_secret(tavlo::core::storage::kKeyService, tavlo::core::storage::kKeyAccount, "not a key"));

  auto app = start();
  EXPECT_NE(app->invoke("get_storage_issues").find(R"({"store":"keychain","reason":"stored key is malformed")"),
            std::string::npos);
  EXPECT_EQ(app->invoke("reset_all_local_data"), "ok null");
  EXPECT_EQ(names_in(data()).count("settings.json"), 0u);
  EXPECT_FALSE(fs::exists(data() / "documents"));
  EXPECT_TRUE(fs::exists(data() / "models" / "ggml-base.bin"));
  EXPECT_FALSE(stored_key());
  EXPECT_EQ(app->stop(), 0);

  // The next start makes a new key and has nothing to complain of.
  auto next = start();
  EXPECT_EQ(next->invoke("get_storage_issues"), "ok []");
  const auto key = stored_key();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 44u);
  EXPECT_EQ(next->invoke("set_settings", Json{{"settings", {{"cleanup_mode", "raw"}, {"cleanup_level", "light"}}}}),
            "ok null");
  EXPECT_EQ(next->stop(), 0);
}

}  // namespace

int main(int argc, char** argv) { return tavlo::test::keyring::run_tests_with_private_keyring(argc, argv); }
