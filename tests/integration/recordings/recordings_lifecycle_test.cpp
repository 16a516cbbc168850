// Recording from start to removal over the bridge: the status, the stop's reply, ids, lengths,
// retention, what becomes of the audio file when the index can or cannot be saved, exports and
// the recordings reset.
#include <gtest/gtest.h>

#include <cerrno>
#include <limits>
#include <optional>

#include "app/hub/recordings.h"
#include "app/hub/store_slots.h"
#include "audio/wav_reader.h"
#include "core/crypto/lock_set.h"
#include "core/crypto/storage_issues.h"
#include "core/recordings/recording_store.h"
#include "core/storage/atomic_write.h"
#include "tests/integration/recordings/recordings_harness.h"

namespace tavlo::test {
namespace {

namespace fs = std::filesystem;
using core::json::Json;

class RecordingLifecycle : public RecordingsOverHttp {
 protected:
  ~RecordingLifecycle() override {
    core::storage::set_before_rename_hook_for_tests(nullptr);
  }
  // Every save of a store file fails while set.
  static void fail_saves(bool fail) {
    core::storage::set_before_rename_hook_for_tests(fail ? [](const fs::path&) { return ENOSPC; }
                                                         : std::function<int(const fs::path&)>());
  }
  static std::vector<core::crypto::StorageIssue> issues_of(std::string_view label) {
    std::vector<core::crypto::StorageIssue> out;
    for (auto& issue : core::crypto::storage_issues())
      if (issue.label == label) out.push_back(issue);
    return out;
  }
  // The next export's dialog answers the file named `to`, or cancels when it is none.
  void export_to(std::optional<fs::path> to) { dialogs_->answer(std::move(to)); }
  // The name the last dialog proposed.
  std::string proposed() const {
    const auto asked = dialogs_->requests();
    return asked.empty() ? std::string() : asked.back().default_name;
  }
};

TEST_F(RecordingLifecycle, OneRecordingAtATimeFromStartToStop) {
  start(settings());
  EXPECT_EQ(call("get_recording_status"), R"(ok {"active":false,"started_ts":null})");
  EXPECT_EQ(call("stop_recording"), "ok null");

  auto mic = microphone(40'000);  // 2.5 s at 16 kHz
  EXPECT_EQ(call("start_recording"), "ok true");
  EXPECT_EQ(call("start_recording"), "ok false");  // the first keeps running
  EXPECT_EQ(call("get_recording_status"), R"(ok {"active":true,"started_ts":1700000000})");
  ASSERT_TRUE(mic->wait_for_frames(40'000, std::chrono::seconds(30)));

  // Retention three hours by default; the file is encrypted during the stop.
  EXPECT_EQ(call("stop_recording"),
            R"(ok {"id":0,"created_ts":1700000000,"duration_secs":3,"file_name":"recording-1700000000.wav",)"
            R"("expires_ts":1700010800,"transcript":null})");
  EXPECT_EQ(call("stop_recording"), "ok null");
  EXPECT_EQ(call("get_recording_status"), R"(ok {"active":false,"started_ts":null})");
  EXPECT_TRUE(is_encrypted_payload(recording_file("recording-1700000000.wav")));
  EXPECT_EQ(call("get_recordings"),
            R"(ok [{"id":0,"created_ts":1700000000,"duration_secs":3,"file_name":"recording-1700000000.wav",)"
            R"("expires_ts":1700010800,"transcript":null}])");
  const auto index = core::recordings::RecordingStore::load(data_file("recordings.json"));
  ASSERT_EQ(index.items.size(), 1u);
  EXPECT_EQ(index.items[0].storage_format, core::recordings::StorageFormat::EncryptedV1);
  EXPECT_EQ(index.lifetime_created, 1u);

  // The export is the plain WAV, whatever the file on disk is.
  const fs::path out = home_.path() / "exported.wav";
  export_to(out);
  EXPECT_EQ(call("export_recording", {{"id", 0}}), "ok true");
  EXPECT_EQ(proposed(), "recording-1700000000.wav");
  const auto exported = audio::read_wav_file(out);
  ASSERT_TRUE(exported) << exported.error();
  EXPECT_EQ(exported->samples.size(), 40'000u);
  EXPECT_EQ(exported->format.sample_rate, 16'000u);
}

TEST_F(RecordingLifecycle, LengthsRoundToTheNearestSecondAndIdsAreReusedAfterRemoval) {
  start(settings());
  const Json first = record(38'400);  // 2.4 s
  EXPECT_EQ(first["duration_secs"], 2);
  EXPECT_EQ(first["id"], 0);
  // Started within the same second: its own file, the first one's left alone.
  const Json second = record(16'000);
  EXPECT_EQ(second["id"], 1);
  EXPECT_EQ(second["duration_secs"], 1);
  EXPECT_NE(second["file_name"], first["file_name"]);
  EXPECT_EQ(fs::file_size(recording_file(first["file_name"])) > fs::file_size(recording_file(second["file_name"])), true);

  EXPECT_EQ(call("remove_recording", {{"id", 1}}), "ok true");
  EXPECT_FALSE(fs::exists(recording_file(second["file_name"])));
  EXPECT_EQ(call("remove_recording", {{"id", 1}}), "ok false");
  wall_->set_unix(kStartUnix + 100);
  EXPECT_EQ(record(8'000)["id"], 1);

  // A removal whose file is already gone still succeeds and forgets the file's issues.
  const std::string name = first["file_name"];
  const std::string label = app::recordings::payload_label(name);
  core::crypto::record_storage_issue(label, "decryption failed");
  fs::remove(recording_file(name));
  EXPECT_EQ(call("remove_recording", {{"id", 0}}), "ok true");
  EXPECT_TRUE(issues_of(label).empty());
  EXPECT_EQ(value("get_recordings").size(), 1u);
}

TEST_F(RecordingLifecycle, ExpiryFollowsTheRetentionOfTheMoment) {
  auto s = settings();
  s.recording_retention = core::settings::RecordingRetention::OneDay;
  start(s);
  EXPECT_EQ(record(1'600)["expires_ts"], kStartUnix + 86'400);
  Json changed = value("get_settings");
  changed["recording_retention"] = "indefinite";
  EXPECT_EQ(call("set_settings", {{"settings", changed}}).rfind("ok", 0), 0u);
  EXPECT_EQ(value("get_recordings")[0]["expires_ts"], nullptr);
}

TEST_F(RecordingLifecycle, AStopWhoseIndexCannotBeSavedKeepsTheItemAndAPlainFile) {
  start(settings());
  auto mic = microphone(16'000);
  EXPECT_EQ(call("start_recording"), "ok true");
  ASSERT_TRUE(mic->wait_for_frames(16'000, std::chrono::seconds(30)));
  fail_saves(true);
  const Json item = value("stop_recording");
  EXPECT_EQ(item["id"], 0);
  const fs::path file = recording_file(item["file_name"]);
  EXPECT_TRUE(is_plain_wav(file));
  EXPECT_EQ(value("get_recordings").size(), 1u);
  const auto issues = issues_of("recordings");
  EXPECT_NE(std::find(issues.begin(), issues.end(),
                      core::crypto::StorageIssue{"recordings", "couldn't persist completed recording metadata"}),
            issues.end());

  // Never saved: its export is the file as it is, and the file stays plain.
  const fs::path out = home_.path() / "out.wav";
  export_to(out);
  EXPECT_EQ(call("export_recording", {{"id", 0}}), "ok true");
  EXPECT_EQ(file_text(out), file_text(file));
  EXPECT_TRUE(is_plain_wav(file));

  // Once the index is saved, the next read encrypts the file in place.
  fail_saves(false);
  EXPECT_EQ(call("retry_storage_issue", {{"store", "recordings"}}), "ok null");
  export_to(out);
  EXPECT_EQ(call("export_recording", {{"id", 0}}), "ok true");
  EXPECT_TRUE(is_plain_wav(out));
  EXPECT_TRUE(is_encrypted_payload(file));
  EXPECT_EQ(core::recordings::RecordingStore::load(data_file("recordings.json")).items.at(0).storage_format,
            core::recordings::StorageFormat::EncryptedV1);
}

TEST_F(RecordingLifecycle, WithNoIdLeftAStopListsNothingAndKeepsItsFile) {
  start(settings());
  // An index whose largest id is the maximum: another item would share it, and one removal by
  // that id would delete both.
  app::hub::recordings_slot().with([](core::recordings::RecordingStore& store) {
    core::recordings::RecordingItem last;
    last.id = std::numeric_limits<std::uint64_t>::max();
    last.file_name = "recording-5.wav";
    store.items.push_back(last);
    return true;
  });
  auto mic = microphone(16'000);
  EXPECT_EQ(call("start_recording"), "ok true");
  ASSERT_TRUE(mic->wait_for_frames(16'000, std::chrono::seconds(30)));
  EXPECT_EQ(call("stop_recording"), "ok null");
  EXPECT_EQ(value("get_recordings").size(), 1u);
  const auto issues = issues_of("recordings");
  EXPECT_NE(std::find(issues.begin(), issues.end(),
                      core::crypto::StorageIssue{"recordings",
                                                 "couldn't persist completed recording metadata: no recording id is left"}),
            issues.end());
  // The audio is kept where the next start looks for it.
  std::size_t plain = 0;
  for (const auto& e : fs::directory_iterator(data_file("recordings"))) plain += is_plain_wav(e.path());
  EXPECT_EQ(plain, 1u);
  // The folder is the user's alone, whatever the umask made it.
  EXPECT_EQ(fs::status(data_file("recordings")).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(RecordingLifecycle, ARemovalThatCannotBeSavedKeepsTheRecording) {
  start(settings());
  const Json a = record(1'600);
  wall_->set_unix(kStartUnix + 10);
  record(1'600);
  fail_saves(true);
  EXPECT_EQ(call("remove_recording", {{"id", 0}}), "ok false");
  fail_saves(false);
  const Json listed = value("get_recordings");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1]["id"], 0);  // put back at the end
  EXPECT_TRUE(fs::exists(recording_file(a["file_name"])));
  EXPECT_EQ(issues_of("recordings"), (std::vector<core::crypto::StorageIssue>{
                                          {"recordings", "couldn't persist recording removal — deletion aborted"}}));
}

TEST_F(RecordingLifecycle, ExportsThatCannotHappenAnswerFalse) {
  start(settings());
  record(1'600);
  export_to(std::nullopt);
  EXPECT_EQ(call("export_recording", {{"id", 0}}), "ok false");  // cancelled
  export_to(home_.path() / "no-such-folder" / "x.wav");
  EXPECT_EQ(call("export_recording", {{"id", 0}}), "ok false");  // the write fails
  export_to(home_.path() / "x.wav");
  EXPECT_EQ(call("export_recording", {{"id", 7}}), "ok false");  // no such recording
  EXPECT_FALSE(fs::exists(home_.path() / "x.wav"));
}

TEST_F(RecordingLifecycle, AResetDeletesOnlyRecordingFilesAndNeverWhileRecording) {
  start(settings());
  record(1'600);
  const fs::path folder = data_file("recordings");
  for (const char* name : {"recording-1.wav", "recording-22.wav", "notes.txt", "recording-x.wav"})
    std::ofstream(folder / name) << "x";

  auto mic = microphone(1'600);
  EXPECT_EQ(call("start_recording"), "ok true");
  core::crypto::lock_store("recordings");
  EXPECT_EQ(call("reset_storage_issue", {{"store", "recordings"}}),
            R"(error "a recording is currently active — stop it before resetting")");
  EXPECT_TRUE(fs::exists(folder / "recording-22.wav"));
  ASSERT_TRUE(mic->wait_for_frames(1'600, std::chrono::seconds(30)));
  core::crypto::unlock_store("recordings");
  value("stop_recording");

  core::crypto::lock_store("recordings");
  EXPECT_EQ(call("reset_storage_issue", {{"store", "recordings"}}), "ok null");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"notes.txt", "recording-x.wav"}));
  EXPECT_EQ(call("get_recordings"), "ok []");
  EXPECT_EQ(core::recordings::RecordingStore::load(data_file("recordings.json")).lifetime_created, 0u);
  EXPECT_FALSE(core::crypto::is_locked("recordings"));
  EXPECT_EQ(call("reset_storage_issue", {{"store", "recordings"}}), R"(error "recordings is not locked")");
}

}  // namespace
}  // namespace tavlo::test
