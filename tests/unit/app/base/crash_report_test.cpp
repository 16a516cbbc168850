/*
 * Checks crash reports end to end. A panic on a worker thread under run_guarded leaves one JSON
 * file in the pending folder, and that file is read back to check its keys, masked message,
 * location, frames, fingerprint, name and permissions. Further cases cover a payload without text,
 * a full pending folder, the install id's life, and the in-memory form of a worker-exit report.
 * Each test gets its own HOME with write_panic_report as the writer, and TearDown removes the
 * writer again. Files are found through pending() and parsed by read_json, which fails the test on
 * text that is not JSON.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/base/crash_report.h"
#include "core/diagnostics/fingerprint.h"
#include "core/json/json.h"
#include "tests/support/temp_dir.h"

namespace tavlo::app::base {
namespace {

namespace fs = std::filesystem;
using core::json::Json;

// Each test gets its own HOME, so the data folder is private to it.
class CrashReports : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", home_.path().c_str(), 1);
    set_report_writer(crash_report::write_panic_report);
  }
  void TearDown() override {
    set_report_writer({});
  }
  // With the error_code overload, a pending folder that was never created gives an empty list.
  std::vector<fs::path> pending() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(crash_report::pending_dir(), ec)) out.push_back(e.path());
    return out;
  }
  // On a parse failure the bad text is printed and a default Json is returned, so the test goes on
  // to report each mismatch.
  static Json read_json(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    auto j = core::json::parse(ss.str());
    EXPECT_TRUE(j) << ss.str();
    return j ? *j : Json();
  }
  test::TempDir home_;
};

// The message holds a key-like token, a private path and an email address, the three kinds the
// masking check below looks for. The panic's location is this file.
[[noreturn]] void fail_deep_inside() {
  panic("refused key sk-abcdef0123456789abcdef0123 at /root/private/notes.txt for bob@example.com");
}

TEST_F(CrashReports, APanicOnAWorkerThreadLeavesASanitisedReportAndTheProcessLives) {
  // EndThread confines the panic to this thread: join returns and the test process carries on to
  // read the report.
  std::thread([] { run_guarded(PanicScope::EndThread, [] { fail_deep_inside(); }); }).join();

  const auto files = pending();
  ASSERT_EQ(files.size(), 1u);
  const Json r = read_json(files[0]);
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.items()) keys.push_back(k);
  // Compared as a vector, so the order of the keys in the file is checked as well as their set.
  EXPECT_EQ(keys, (std::vector<std::string>{"install_id", "timestamp", "app_version", "os_version", "mac_arch",
                                            "ram_gb", "feature", "stage", "language", "model", "kind",
                                            "panic_location", "fingerprint", "backtrace_frames",
                                            "sanitized_message", "worker_exit_code", "worker_signal",
                                            "breadcrumbs"}));
  EXPECT_EQ(r["kind"], "panic");
  // No stage guard is entered in this test, unlike the golden one, and the report then gives
  // "unknown" and "idle".
  EXPECT_EQ(r["feature"], "unknown");
  EXPECT_EQ(r["stage"], "idle");
  EXPECT_EQ(r["app_version"], "0.1.0");
  EXPECT_TRUE(r["language"].is_null());
  EXPECT_TRUE(r["worker_signal"].is_null());
  // The location is the source file relative to the checkout, a colon and the line.
  const std::string location = r["panic_location"];
  // rfind with position 0 is a prefix test: the path is relative to the checkout, with no leading
  // directory.
  EXPECT_EQ(location.rfind("tests/unit/app/base/crash_report_test.cpp:", 0), 0u) << location;
  // A single colon means file:line and no column.
  EXPECT_EQ(location.find(':'), location.rfind(':'));  // no column

  const std::string message = r["sanitized_message"];
  for (const char* secret : {"sk-abcdef", "/root/private", "bob@example.com"})
    EXPECT_EQ(message.find(secret), std::string::npos) << message;
  // Masking replaces the sensitive parts but keeps the plain words around them.
  EXPECT_NE(message.find("refused key"), std::string::npos);

  // Only our own frames, and the fingerprint covers the raw message and those frames.
  std::vector<std::string> frames = r["backtrace_frames"];
  EXPECT_FALSE(frames.empty());
  for (const auto& f : frames) EXPECT_EQ(f.rfind("tavlo::", 0), 0u) << f;
  // The fingerprint is computed over the raw message, not the sanitized one, together with the
  // recorded frames.
  EXPECT_EQ(r["fingerprint"],
            core::diagnostics::fingerprint(
                "refused key sk-abcdef0123456789abcdef0123 at /root/private/notes.txt for bob@example.com", frames));
  EXPECT_EQ(files[0].filename().string(),
            std::to_string(r["timestamp"].get<std::uint64_t>()) + "-" + r["fingerprint"].get<std::string>() + ".json");
  EXPECT_EQ(r["install_id"].get<std::string>().size(), 16u);
  // Only the owner's read and write bits are set, that is mode 0600.
  EXPECT_EQ(fs::status(files[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(CrashReports, APayloadWithoutTextHasNoMessage) {
  // A thrown int carries no text, so the message is null and the fingerprint is taken with no
  // message at all.
  std::thread([] { run_guarded(PanicScope::EndThread, [] { throw 42; }); }).join();
  const auto files = pending();
  ASSERT_EQ(files.size(), 1u);
  const Json r = read_json(files[0]);
  EXPECT_TRUE(r["sanitized_message"].is_null());
  std::vector<std::string> frames = r["backtrace_frames"];
  EXPECT_EQ(r["fingerprint"], core::diagnostics::fingerprint(std::nullopt, frames));
}

TEST_F(CrashReports, AFullPendingFolderTakesNoMore) {
  fs::create_directories(crash_report::pending_dir());
  // Fifty entries of any name count toward the limit, so the panic's report is not written and the
  // count stays at 50.
  for (int i = 0; i < 50; ++i) std::ofstream(crash_report::pending_dir() / ("x" + std::to_string(i) + ".tmp")) << "x";
  std::thread([] { run_guarded(PanicScope::EndThread, [] { panic("one more"); }); }).join();
  EXPECT_EQ(pending().size(), 50u);
}

TEST_F(CrashReports, InstallIdIsMadeOnceAndABlankFileIsReplaced) {
  // The first call makes a 16-character lowercase hex id, and later calls return that same id.
  const std::string first = crash_report::install_id();
  ASSERT_EQ(first.size(), 16u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(crash_report::install_id(), first);

  // A file holding only whitespace counts as no id: a new one is made and then kept.
  std::ofstream(crash_report::diagnostics_dir() / "install_id") << "  \n";
  const std::string second = crash_report::install_id();
  EXPECT_EQ(second.size(), 16u);
  EXPECT_EQ(crash_report::install_id(), second);

  // Surrounding whitespace is trimmed from a stored id.
  std::ofstream(crash_report::diagnostics_dir() / "install_id") << " 0123456789abcdef\n";
  EXPECT_EQ(crash_report::install_id(), "0123456789abcdef");
}

TEST_F(CrashReports, WorkerExitReportForm) {
  // capture only builds the report in memory. to_json is checked here without anything being
  // written to disk.
  auto r = crash_report::capture(core::diagnostics::CrashKind::WorkerExit, "cleanup",
                                 core::settings::Language::Spanish, std::string("qwen3"));
  r.worker_signal = 9;
  r.fingerprint = "0000000000000000";
  const Json j = r.to_json();
  EXPECT_EQ(j["kind"], "worker_exit");
  EXPECT_EQ(j["language"], "spanish");
  EXPECT_EQ(j["model"], "qwen3");
  EXPECT_EQ(j["worker_signal"], 9);
  // A worker exit here has a signal but no exit code, no panic location and an empty frame list.
  EXPECT_TRUE(j["worker_exit_code"].is_null());
  EXPECT_TRUE(j["panic_location"].is_null());
  EXPECT_EQ(j["backtrace_frames"], Json::array());
}

}  // namespace
}  // namespace tavlo::app::base
