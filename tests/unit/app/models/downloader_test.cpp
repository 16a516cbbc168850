// The downloader's state, status records and integrity checks, without any network. The
// downloads themselves are exercised against a loopback HTTPS server in the integration
// tests.
#include "app/models/downloader.h"

#include <gtest/gtest.h>

#include <mutex>

#include "tests/support/sha256_hex.h"
#include "tests/unit/app/models/test_dir.h"
#include "app/runtime/runtime.h"
#include "tests/support/recording_event_sink.h"

namespace {

namespace fs = std::filesystem;
namespace dl = tavlo::app::models::downloader;
using tavlo::app::models::AppHandle;
using tavlo::core::json::Json;
using tavlo::core::model::ModelEntry;
using tavlo::core::model::ModelKind;
using tavlo::test::sha256_hex;
using tavlo::test::TempDir;
using tavlo::test::write_file;

// Every test writes these bytes; kDigest is their SHA-256 in hex, so a file holding exactly
// kContent passes a row pinned to kDigest.
const std::string kContent = "pretend model bytes\n";
const std::string kDigest = sha256_hex(kContent);
// The same digest with its hex letters upper-cased, pinned on the asr_small row to show that the
// comparison ignores case.
const std::string kUpperDigest = [] {
  std::string s = sha256_hex(kContent);
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}();

// Before each test the fixture gives a fresh runtime and temporary folder and configures the
// downloader with a three-row table, whose order is the order statuses() reports.
class DownloaderState : public ::testing::Test {
 protected:
  void SetUp() override {
    dl::Config cfg;
    cfg.models_dir = dir.path() / "models";
    // Each row gives URL, file name, pinned digest, expected size and kind; none of these tests
    // reaches the network, so the port 1 URLs are never contacted.
    cfg.table = {
        {"https://127.0.0.1:1/base", "base.bin", kDigest, 100, ModelKind::asr_base, false},
        {"https://127.0.0.1:1/small", "small.bin", kUpperDigest, 200, ModelKind::asr_small, true},
        {"https://127.0.0.1:1/llm", "llm.gguf", "TODO_PIN_BEFORE_SHIP", 300, ModelKind::cleanup_half, true},
    };
    dl::configure(cfg);
  }
  // The path the downloader checks for a kind: the models folder under the temporary folder plus
  // the row's file name, for example models/small.bin for asr_small.
  fs::path file(ModelKind kind) { return dir.path() / "models" / dl::entry(kind).file_name; }

  tavlo::app::runtime::ScopedRuntime runtime_;
  TempDir dir;
};

// A kind with no recorded state reports zero bytes, no error, not downloading, and total_bytes
// from its row's size.
TEST_F(DownloaderState, StatusesBeforeAnythingHappened) {
  // Only asr_small's file exists, so only record 1 has exists true.
  write_file(file(ModelKind::asr_small), kContent);
  const auto all = dl::statuses();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].to_json().dump(),
            R"({"kind":"asr_base","filename":"base.bin","exists":false,"downloading":false,)"
            R"("bytes_downloaded":0,"total_bytes":100,"error":null,"corrupted":false})");
  EXPECT_TRUE(all[1].exists);
  EXPECT_EQ(all[1].total_bytes, 200u);
  EXPECT_EQ(all[2].kind, ModelKind::cleanup_half);
  // Listing statuses records no state: state_of stays empty for a kind nothing has touched.
  EXPECT_FALSE(dl::state_of(ModelKind::asr_base));
}

TEST_F(DownloaderState, BeginDownloadChecksAndSetsOnce) {
  write_file(file(ModelKind::asr_base), kContent);
  EXPECT_FALSE(dl::begin_download(ModelKind::asr_base, false));
  EXPECT_FALSE(dl::state_of(ModelKind::asr_base)) << "an existing file leaves the state untouched";

  // This leaves asr_small with a total of 77 and an error, so the start below shows which fields
  // carry over.
  dl::set_progress(ModelKind::asr_small, 5, 77);
  dl::finish_download(ModelKind::asr_small, "earlier failure");
  // Starting sets downloading, clears the error and resets bytes to zero, but keeps the total of
  // 77 from the earlier progress.
  EXPECT_TRUE(dl::begin_download(ModelKind::asr_small, false));
  auto s = dl::state_of(ModelKind::asr_small);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->downloading);
  EXPECT_FALSE(s->error);
  EXPECT_EQ(s->bytes_downloaded, 0u);
  EXPECT_EQ(s->total_bytes, 77u);
  // While a download is in progress, another start is refused whether forced or not.
  EXPECT_FALSE(dl::begin_download(ModelKind::asr_small, false));
  EXPECT_FALSE(dl::begin_download(ModelKind::asr_small, true));

  // Forced: the file goes even when the download cannot start.
  EXPECT_TRUE(dl::begin_download(ModelKind::asr_base, true));
  EXPECT_FALSE(fs::exists(file(ModelKind::asr_base)));
  write_file(file(ModelKind::asr_base), kContent);
  // asr_base is already downloading from the forced start above, so this call is refused, yet
  // forcing still deletes the file written in between.
  EXPECT_FALSE(dl::begin_download(ModelKind::asr_base, true));
  EXPECT_FALSE(fs::exists(file(ModelKind::asr_base)));
}

TEST_F(DownloaderState, FinishDownloadClearsCorruptionOnlyOnSuccess) {
  dl::set_corrupted(ModelKind::asr_base, true);
  // A failed finish records its error and leaves the corrupted mark set, so statuses still shows
  // the kind as corrupted.
  dl::finish_download(ModelKind::asr_base, "network down");
  auto s = dl::state_of(ModelKind::asr_base);
  EXPECT_EQ(s->error, "network down");
  EXPECT_EQ(s->corrupted, true);
  EXPECT_TRUE(dl::statuses()[0].corrupted);
  // Only a finish without an error clears both the error and the corruption mark.
  dl::finish_download(ModelKind::asr_base, std::nullopt);
  s = dl::state_of(ModelKind::asr_base);
  EXPECT_FALSE(s->error);
  EXPECT_EQ(s->corrupted, false);
}

TEST_F(DownloaderState, IntegrityChecks) {
  // Missing: passes and is recorded as not corrupted.
  EXPECT_TRUE(dl::verify_integrity(ModelKind::asr_base));
  // Verifying records its outcome in the kind's state, even for a missing file.
  EXPECT_EQ(dl::state_of(ModelKind::asr_base)->corrupted, false);

  write_file(file(ModelKind::asr_base), kContent);
  EXPECT_TRUE(dl::verify_integrity(ModelKind::asr_base));
  // An upper-case pin matches the same bytes.
  write_file(file(ModelKind::asr_small), kContent);
  EXPECT_TRUE(dl::verify_integrity(ModelKind::asr_small));

  // One extra byte changes the digest, so verification fails, logs the file name to stderr and
  // marks the kind corrupted.
  write_file(file(ModelKind::asr_base), kContent + "x");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(dl::verify_integrity(ModelKind::asr_base));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[kobu] downloader: base.bin failed its integrity check\n");
  EXPECT_TRUE(dl::statuses()[0].corrupted);
  EXPECT_TRUE(fs::exists(file(ModelKind::asr_base))) << "a corrupted file stays for re-download";

  // A row without a pinned digest can never be verified.
  write_file(file(ModelKind::cleanup_half), kContent);
  EXPECT_FALSE(dl::verify_integrity(ModelKind::cleanup_half));

  // sha256_matches reports a file it cannot open as an error holding the system's message, not as
  // a mismatch.
  auto missing = dl::sha256_matches(dir.path() / "nope", kDigest);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

// Verification emits a download-progress event to the main window only once an app handle is set.
// The first handle set wins, so events keep going to the first sink.
TEST_F(DownloaderState, IntegrityChecksReachTheHubOnceTheHandleIsKnown) {
  auto sink = std::make_shared<tavlo::test::RecordingEventSink>();
  auto app = std::make_shared<AppHandle>();
  app->events = sink;
  write_file(file(ModelKind::asr_base), "bad");
  // No handle is set yet, so the failed check reaches no sink.
  dl::verify_integrity(ModelKind::asr_base);
  EXPECT_TRUE(sink->events().empty());

  dl::set_app_handle(app);
  dl::set_app_handle(std::make_shared<AppHandle>());  // ignored
  dl::verify_integrity(ModelKind::asr_base);
  const auto events = sink->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "kobu://hub/download-progress");
  EXPECT_EQ(events[0].window, "main");
  EXPECT_EQ(events[0].payload["kind"], "asr_base");
  EXPECT_EQ(events[0].payload["corrupted"], true);
  EXPECT_EQ(events[0].payload["exists"], true);
}

TEST_F(DownloaderState, AModelsFolderThatCannotBeCreatedEndsTheJob) {
  // A regular file stands where the models folder's parent should be, so creating the folder must
  // fail.
  write_file(dir.path() / "blocker", "a file where a folder should be");
  dl::Config cfg;
  cfg.models_dir = dir.path() / "blocker" / "models";
  dl::configure(cfg);
  auto sink = std::make_shared<tavlo::test::RecordingEventSink>();
  AppHandle app;
  app.events = sink;
  // The job runs on a kind already marked downloading by begin_download.
  ASSERT_TRUE(dl::begin_download(ModelKind::asr_base, false));
  testing::internal::CaptureStderr();
  // The job logs the failure, ends the download with an error and emits one status event with
  // downloading false, all before any fetch.
  dl::download_model_file(app, ModelKind::asr_base);
  const std::string log = testing::internal::GetCapturedStderr();
  // rfind from position 0 succeeds only when the log starts with this prefix.
  EXPECT_EQ(log.rfind("[kobu] downloader: couldn't create models dir: ", 0), 0u) << log;
  const auto events = sink->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["exists"], false);
  EXPECT_EQ(events[0].payload["downloading"], false);
  EXPECT_EQ(events[0].payload["total_bytes"], dl::entry(ModelKind::asr_base).size);
  EXPECT_TRUE(events[0].payload["error"].is_string());
  auto s = dl::state_of(ModelKind::asr_base);
  EXPECT_FALSE(s->downloading);
  EXPECT_TRUE(s->error);
}

}  // namespace
