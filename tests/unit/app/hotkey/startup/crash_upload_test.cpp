// The upload of pending crash reports against a loopback HTTPS service: what is delivered goes,
// what is refused or cannot be sent stays for the next start, reporting off deletes the
// reports (and nothing else) unsent, an unknown choice touches nothing; and the start-up
// initialiser hands the upload the choice of the settings it loaded.
#include "app/hotkey/startup/crash_upload.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/base/crash_report.h"
#include "app/hotkey/startup/install.h"
#include "app/runtime/runtime.h"
#include "core/crypto/storage_issues.h"
#include "platform/fake/memory_key_store.h"
#include "tests/support/report_service.h"
#include "tests/support/temp_dir.h"

namespace tavlo::app::hotkey::imp {
namespace {

namespace fs = std::filesystem;
using test::ReportService;

// Collects the names of every entry in a folder, files and folders alike; the error_code form
// gives an empty set for a missing folder instead of throwing.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

// Each test gets its own HOME in a temporary folder, so the pending folder and settings file of
// one test never reach another.
class CrashUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", home_.path().c_str(), 1);
    service_.point_here();
    // Read only after HOME is set, because the pending folder lies under it; it is created here so
    // every test can put reports straight away.
    pending_ = base::crash_report::pending_dir();
    fs::create_directories(pending_);
  }

  // A runtime's services with a fresh in-memory key store and a log that keeps every line; the
  // lock guards the lines because threads the runtime starts may write them, as in the start-up
  // test.
  runtime::Services services() {
    runtime::Services s;
    s.key_store = std::make_shared<platform::fake::MemoryKeyStore>();
    s.log = [this](const std::string& line) {
      std::lock_guard lock(mu_);
      log_.push_back(line);
    };
    return s;
  }
  // Returns a copy taken under the lock, so assertions read a list that cannot change under them.
  std::vector<std::string> log() const {
    std::lock_guard lock(mu_);
    return log_;
  }
  // The temporary stream closes at the end of the statement, so the whole body is on disk before
  // any upload reads it.
  void put(const std::string& name, const std::string& body) const { std::ofstream(pending_ / name) << body; }

  test::TempDir home_;
  ReportService service_;
  fs::path pending_;  // under the test's HOME, once SetUp has set it
  mutable std::mutex mu_;
  std::vector<std::string> log_;
};

TEST_F(CrashUpload, DeliveredReportsGoAndRefusedOnesStayForTheNextStart) {
  runtime::ScopedRuntime rt(services());
  struct Case {
    int status;
    bool delivered;
  };
  // Each status is both the file name's prefix and the body's value; 399 still counts as
  // delivered, so only 400 and above keep a report.
  const Case cases[] = {{200, true}, {202, true}, {399, true}, {400, false}, {500, false}};
  for (const auto& c : cases) put(std::to_string(c.status) + "-0000000000000000.json", "{\"status\":" + std::to_string(c.status) + "}");
  // The service answers each request with the status written in its body: substr(10) skips the ten
  // characters {"status": and stoi reads "400}" as 400, stopping at the brace.
  service_.answer_with([](const ReportService::Request& r) { return std::stoi(r.body.substr(10)); });

  // Reporting on; every check below runs straight after the call returns, with no waiting.
  crash_upload_thread(true);

  ASSERT_EQ(service_.requests().size(), std::size(cases));
  for (const auto& r : service_.requests()) {
    EXPECT_EQ(r.path, "/crash-report");
    EXPECT_EQ(r.content_type, "application/json");
  }
  for (const auto& c : cases) {
    const std::string name = std::to_string(c.status) + "-0000000000000000.json";
    EXPECT_EQ(fs::exists(pending_ / name), !c.delivered) << name;
  }
  const std::vector<std::string> expected{
      "[kobu] crash report upload failed, will retry next launch: HTTP status 400",
      "[kobu] crash report upload failed, will retry next launch: HTTP status 500"};
  auto lines = log();
  // Sorted because the folder's iteration order, and so the order of the failures, is not fixed.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, expected);

  // The next start sends exactly what stayed, unchanged.
  service_.answer_with(200);
  crash_upload_thread(true);
  // Five requests from the first run plus one for each of the two reports that stayed.
  ASSERT_EQ(service_.requests().size(), std::size(cases) + 2);
  // Requests 5 and 6 are the second run's; a multiset compares them whatever order they were sent
  // in.
  std::multiset<std::string> resent{service_.requests()[5].body, service_.requests()[6].body};
  EXPECT_EQ(resent, (std::multiset<std::string>{"{\"status\":400}", "{\"status\":500}"}));
  EXPECT_TRUE(names_in(pending_).empty());
}

TEST_F(CrashUpload, AFolderNamedLikeAReportIsNeitherSentNorRemoved) {
  runtime::ScopedRuntime rt(services());
  // A folder whose name fits the report pattern must be neither read nor removed.
  fs::create_directories(pending_ / "1-0000000000000000.json");
  crash_upload_thread(true);
  EXPECT_TRUE(service_.requests().empty());
  EXPECT_TRUE(fs::is_directory(pending_ / "1-0000000000000000.json"));
}

TEST_F(CrashUpload, AServiceThatCannotBeReachedKeepsTheReport) {
  runtime::ScopedRuntime rt(services());
  put("1-0000000000000000.json", "{}");
  // A port nothing listens on: the transport's own error is written.
  ::setenv("TAVLO_TEST_SERVICE_URL", "https://127.0.0.1:1", 1);
  crash_upload_thread(true);
  EXPECT_TRUE(fs::exists(pending_ / "1-0000000000000000.json"));
  ASSERT_EQ(log().size(), 1u);
  // rfind at position 0 matches only at the start, so this checks the retry prefix; the next check
  // requires transport text after it.
  EXPECT_EQ(log()[0].rfind("[kobu] crash report upload failed, will retry next launch: ", 0), 0u) << log()[0];
  EXPECT_GT(log()[0].size(), std::string("[kobu] crash report upload failed, will retry next launch: ").size());
}

TEST_F(CrashUpload, ReportingOffDeletesOnlyTheJsonFilesUnsent) {
  runtime::ScopedRuntime rt(services());
  put("1-0000000000000000.json", "{}");
  put("2-1111111111111111.json", "{}");
  put(".3-2222222222222222.json.tmp-77-1", "half a report");
  put("notes.txt", "not ours");
  put("4-3333333333333333.JSON", "{}");
  put(".json", "{}");
  fs::create_directories(pending_ / "5.json");
  std::ofstream(pending_ / "5.json" / "inside") << "x";

  // Only the two files named digits, dash, digits and a lowercase .json count as reports; the part
  // file, the text file, the upper-case extension, the bare .json and the folder with its contents
  // all stay.
  crash_upload_thread(false);

  EXPECT_TRUE(service_.requests().empty());
  EXPECT_EQ(names_in(pending_), (std::set<std::string>{".3-2222222222222222.json.tmp-77-1", "notes.txt",
                                                       "4-3333333333333333.JSON", ".json", "5.json"}));
  EXPECT_TRUE(fs::exists(pending_ / "5.json" / "inside"));
}

TEST_F(CrashUpload, AnUnknownChoiceSendsAndDeletesNothing) {
  runtime::ScopedRuntime rt(services());
  put("1-0000000000000000.json", "{}");
  // No known choice: nothing is sent and nothing is deleted.
  crash_upload_thread(std::nullopt);
  EXPECT_TRUE(service_.requests().empty());
  EXPECT_TRUE(fs::exists(pending_ / "1-0000000000000000.json"));
}

// Starts none of the model, tick, key-tap or store-loop threads, so install runs only its start-up
// steps, the upload among them.
InstallOptions quiet() {
  InstallOptions o;
  o.start_model_threads = false;
  o.start_tick_thread = false;
  o.start_key_tap = false;
  o.start_store_loops = false;
  return o;
}

TEST_F(CrashUpload, StartUpHandsTheUploadTheLoadedChoice) {
  // Each block below is a separate start with its own runtime, sharing HOME, the pending folder
  // and the service's list of requests.
  put("1-0000000000000000.json", "{\"n\":1}");
  {
    // Reporting on in the settings: the report is sent and goes.
    runtime::ScopedRuntime rt(services());
    InstallOptions o = quiet();
    o.settings = core::settings::Settings::defaults();
    install(o);
    // Waits for the threads install started, the upload among them, before the service is read.
    ASSERT_TRUE(rt.wait_for_threads());
    ASSERT_EQ(service_.requests().size(), 1u);
    EXPECT_EQ(service_.requests()[0].body, "{\"n\":1}");
    EXPECT_FALSE(fs::exists(pending_ / "1-0000000000000000.json"));
  }
  put("2-0000000000000000.json", "{\"n\":2}");
  {
    // Reporting off: deleted unsent.
    runtime::ScopedRuntime rt(services());
    InstallOptions o = quiet();
    auto s = core::settings::Settings::defaults();
    s.crash_reporting_enabled = false;
    o.settings = s;
    install(o);
    ASSERT_TRUE(rt.wait_for_threads());
    // Still the first start's single request: nothing was sent this time.
    EXPECT_EQ(service_.requests().size(), 1u);
    EXPECT_FALSE(fs::exists(pending_ / "2-0000000000000000.json"));
  }
  put("3-0000000000000000.json", "{\"n\":3}");
  {
    // Settings that no key opens (and so no key is made): the choice is unknown, and the
    // report stays unsent for a start that can read it.
    const fs::path data = home_.path() / "Library" / "Application Support" / "Tavlo";
    fs::create_directories(data);
    std::ofstream(data / "settings.json") << "TVE\x01 sealed with a key this keyring lost";
    runtime::ScopedRuntime rt(services());
    // No settings in the options, so install loads them from the unreadable file.
    install(quiet());
    ASSERT_TRUE(rt.wait_for_threads());
    // Again only the first start's request: the unknown choice sent nothing.
    EXPECT_EQ(service_.requests().size(), 1u);
    EXPECT_TRUE(fs::exists(pending_ / "3-0000000000000000.json"));
  }
}

}  // namespace
}  // namespace tavlo::app::hotkey::imp
