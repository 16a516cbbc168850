// A finished recording's file on the store operations' own terms: what the encryption does with
// a file that is gone or cannot be read, and the name an export proposes.
#include <gtest/gtest.h>

#include <fstream>

#include "app/hub/recordings.h"
#include "app/settings/settings_hooks.h"
#include "core/crypto/storage_issues.h"
#include "tests/unit/app/hub/hub_fixture.h"

namespace tavlo::app::hub {
namespace {

namespace fs = std::filesystem;
using test_support::HubTest;

class RecordingFiles : public HubTest {
 protected:
  // Each case starts with filled stores and an existing recordings folder, so a case can write a
  // file into it before the calls under test.
  RecordingFiles() {
    fill_stores();
    fs::create_directories(recordings::recordings_folder());
  }
  // Puts an item with the given id and file name straight into the recordings store through its
  // slot; whether a file exists is left to each case.
  static void add_item(std::uint64_t id, const std::string& file_name) {
    recordings_slot().with([&](core::recordings::RecordingStore& s) {
      core::recordings::RecordingItem item;
      item.id = id;
      item.created_ts = test_support::kNow;
      item.file_name = file_name;
      s.items.push_back(item);
      return true;
    });
  }
};

TEST_F(RecordingFiles, AFileThatIsGoneIsNoIssueButOneThatCannotBeReadIs) {
  // No file is written for this item, so encryption finds nothing: it answers false and records no
  // storage issue.
  add_item(0, "recording-1.wav");
  EXPECT_FALSE(recordings::encrypt_recording_file(0, "recording-1.wav", false));
  EXPECT_TRUE(core::crypto::storage_issues().empty());

  add_item(1, "recording-2.wav");
  // A folder in place of the file makes the read fail with the system's "Is a directory" message,
  // recorded under the payload label, which drops the ".wav".
  fs::create_directories(recordings::recordings_folder() / "recording-2.wav");
  // Marking the item deferred first lets the last check show that clear_deferred removes the mark
  // even though encryption failed.
  recordings::add_deferred_encryption(1);
  EXPECT_FALSE(recordings::encrypt_recording_file(1, "recording-2.wav", /*clear_deferred=*/true));
  EXPECT_EQ(core::crypto::storage_issues(),
            (std::vector<core::crypto::StorageIssue>{
                {"recording/recording-2", "couldn't read completed recording for encryption: Is a directory"}}));
  EXPECT_FALSE(recordings::is_deferred_encryption(1)) << "cleared whatever the outcome";
}

TEST_F(RecordingFiles, AnExportProposesTheFileNameOrAPlainOneWhenItIsNotText) {
  std::uint64_t id = 0;
  // The second name holds a byte that is not valid text, so its export proposes the plain
  // "recording.wav" instead.
  for (const std::string name : {"recording-7.wav", "recording-\xff.wav"}) {
    std::ofstream(recordings::recordings_folder() / name) << "RIFF";
    add_item(id, name);
    // The fixture's dialogs answer by cancelling, so each export returns false after asking once;
    // id++ keeps each item's id in step with its file.
    EXPECT_FALSE(recordings::export_recording(id++)) << "cancelled";
  }
  std::vector<std::string> proposed;
  // Each export's request must be a save-file dialog with the localized title; the proposed names
  // are collected in the order asked.
  for (const auto& asked : dialogs_->requests()) {
    EXPECT_EQ(asked.kind, platform::DialogRequest::Kind::SaveFile);
    EXPECT_EQ(asked.title, hotkey::imp::tr("Export Recording", "Exportar grabación"));
    proposed.push_back(asked.default_name);
  }
  EXPECT_EQ(proposed, (std::vector<std::string>{"recording-7.wav", "recording.wav"}));
}

}  // namespace
}  // namespace tavlo::app::hub
