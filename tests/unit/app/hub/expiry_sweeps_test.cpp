// The expiry of recordings and cloud answers: what went is gone from the index before its file
// is deleted, a failed save deletes nothing and defers to the next pass, and the loops run on
// the runtime's clock.
#include "app/hub/expiry_sweeps.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <vector>

#include "app/hub/store_slots.h"
#include "core/crypto/lock_set.h"
#include "core/crypto/storage_issues.h"
#include "core/storage/atomic_write.h"
#include "core/storage/labels.h"
#include "tests/support/eventually.h"
#include "tests/unit/app/hub/hub_fixture.h"

namespace tavlo::app::hub {
namespace {

namespace fs = std::filesystem;
using core::recordings::RecordingItem;
using core::recordings::RecordingStore;
using test_support::kNow;

// Timestamps here are Unix seconds, so ages are whole days in seconds: 30 * kDay is 2'592'000.
constexpr std::uint64_t kDay = 86'400;

// TearDown clears the rename hook so that a test that stops midway cannot leave a failing write
// for the next test.
class ExpirySweeps : public test_support::HubTest {
 protected:
  void TearDown() override { core::storage::set_before_rename_hook_for_tests(nullptr); }

  // Two recordings, 40 and 2 days old, with their audio files.
  void fill_recordings() {
    RecordingStore store;
    // The first item gets id 0 and is 40 days old; the second gets id 1 and is 2 days old. A
    // 30-day retention therefore expires only the first.
    for (const std::uint64_t age : {40 * kDay, 2 * kDay}) {
      RecordingItem item;
      item.id = store.items.size();
      item.created_ts = kNow - age;
      // The file name comes from created_ts, so the two items get different names as long as their
      // timestamps differ.
      item.file_name = core::recordings::recording_file_name(item.created_ts);
      fs::create_directories(folder());
      std::ofstream(folder() / item.file_name) << "audio";
      store.items.push_back(item);
    }
    recordings_slot().fill(std::move(store));
  }
  fs::path folder() const { return data_file("recordings"); }
  static std::vector<std::string> names_in_store() {
    std::vector<std::string> out;
    recordings_slot().with([&](RecordingStore& s) {
      for (const auto& i : s.items) out.push_back(i.file_name);
      return true;
    });
    return out;
  }
};

TEST_F(ExpirySweeps, AnExpiredRecordingLeavesTheIndexThenItsFileGoes) {
  fill_recordings();
  const auto names = names_in_store();
  // The label is taken from the old recording's file name, so the test can check that expiry also
  // clears the issue recorded against it.
  const std::string old_label = core::storage::recording_label(names[0]);
  core::crypto::record_storage_issue(old_label, "decryption failed");

  recordings::sweep_expired(30 * kDay);
  EXPECT_EQ(names_in_store(), std::vector<std::string>{names[1]});
  // Reloading recordings.json from disk shows that the index was saved after the removal, and not
  // only changed in memory.
  EXPECT_EQ(RecordingStore::load(data_file("recordings.json")).items.size(), 1u);
  EXPECT_FALSE(fs::exists(folder() / names[0]));
  EXPECT_TRUE(fs::exists(folder() / names[1]));
  EXPECT_TRUE(core::crypto::storage_issues().empty());

  // Kept indefinitely: nothing goes.
  recordings::sweep_expired(std::nullopt);
  // Only the 2-day recording remains, and a null retention leaves it in place.
  EXPECT_EQ(names_in_store().size(), 1u);
}

TEST_F(ExpirySweeps, ARecordingsIndexThatCannotBeSavedKeepsEveryFileForTheNextPass) {
  fill_recordings();
  const auto names = names_in_store();
  // Returning ENOSPC from the hook makes each atomic write fail before its rename, so the shrunken
  // index is never saved.
  core::storage::set_before_rename_hook_for_tests([](const fs::path&) { return ENOSPC; });
  recordings::sweep_expired(30 * kDay);
  // The expired name is still present, now after the kept one, and its audio file still exists.
  EXPECT_EQ(names_in_store(), (std::vector<std::string>{names[1], names[0]}));  // put back at the end
  EXPECT_TRUE(fs::exists(folder() / names[0]));
  EXPECT_EQ(core::crypto::storage_issues(),
            (std::vector<core::crypto::StorageIssue>{
                {"recordings", "couldn't persist expiry — deletion deferred to next sweep"}}));

  // Once writes succeed again, the same 30-day pass saves the index and deletes the deferred file.
  core::storage::set_before_rename_hook_for_tests(nullptr);
  recordings::sweep_expired(30 * kDay);
  EXPECT_EQ(names_in_store(), std::vector<std::string>{names[1]});
  EXPECT_FALSE(fs::exists(folder() / names[0]));
}

TEST_F(ExpirySweeps, CloudAnswersPastTheirAgeGoAndTheCountersStay) {
  core::cloud_history::CloudHistoryStore store;
  // The ages are 31, 30 and 29 days against a 30-day limit. The first two reach the limit and go,
  // and only the 29-day answer is kept.
  for (const std::uint64_t age : {31 * kDay, 30 * kDay, 29 * kDay}) {
    core::cloud_history::CloudHistoryItem item;
    item.id = store.items.size();
    item.ts_unix = kNow - age;
    store.items.push_back(item);
  }
  // lifetime_actions is a running count, and it must not shrink when answers expire.
  store.lifetime_actions = 3;
  cloud_history_slot().fill(std::move(store));

  cloud_history::sweep_expired(30 * kDay);  // an answer exactly 30 days old has reached its age
  // This copies the whole store out of the slot, so the checks below compare against a stable
  // value.
  const auto kept = *cloud_history_slot().with([](auto& s) { return s; });
  ASSERT_EQ(kept.items.size(), 1u);
  EXPECT_EQ(kept.items[0].ts_unix, kNow - 29 * kDay);
  EXPECT_EQ(kept.lifetime_actions, 3u);
  EXPECT_EQ(core::cloud_history::CloudHistoryStore::load(data_file("cloud_history.json")), kept);

  // Nothing removed: nothing written.
  fs::remove(data_file("cloud_history.json"));
  // The file was deleted just before this pass, so its absence after the pass shows the pass wrote
  // nothing.
  cloud_history::sweep_expired(30 * kDay);
  EXPECT_FALSE(fs::exists(data_file("cloud_history.json")));
}

TEST_F(ExpirySweeps, TheRecordingsLoopSweepsEveryFiveMinutesWithTheRetentionOfTheMoment) {
  fill_recordings();
  std::atomic<int> asked{0};
  // The callback counts its calls. asked == 1 after one pass shows that retention is read at each
  // pass and not captured at start.
  recordings::start_expiry_sweep([&]() -> std::optional<std::uint64_t> {
    ++asked;
    return 30 * kDay;
  });
  // Waiting until the loop is asleep on the manual clock makes sure the advance below wakes it,
  // rather than happening before it sleeps.
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  EXPECT_EQ(names_in_store().size(), 2u);  // the loop sleeps before its first pass
  clock_->advance(std::chrono::seconds(recordings::kExpiryPeriodSecs));
  EXPECT_TRUE(test::eventually([&] { return names_in_store().size() == 1u; }));
  EXPECT_EQ(asked.load(), 1);
}

}  // namespace
}  // namespace tavlo::app::hub
