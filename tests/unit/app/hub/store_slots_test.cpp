// The store slots' change-and-save: a change is saved to the slot's own file in the data
// folder of the moment, nothing else is; a change whose save failed is undone and answered
// false, so memory never promises what the file does not hold, unless the slot is told to
// record it for a later save.
#include "app/hub/store_slots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

#include "core/crypto/data_key.h"
#include "core/crypto/lock_set.h"
#include "core/crypto/storage_issues.h"
#include "app/runtime/runtime.h"
#include "core/storage/atomic_write.h"
#include "tests/support/temp_dir.h"

namespace tavlo::app::hub {
namespace {

namespace fs = std::filesystem;
using core::tasks::TaskStore;

constexpr std::uint64_t kNow = 1700000000;

class StoreSlots : public ::testing::Test {
 protected:
  void SetUp() override {
    use_home(home_);
    core::crypto::set_data_key(core::crypto::random_key());
  }
  void TearDown() override { core::storage::set_before_rename_hook_for_tests(nullptr); }
  static void use_home(const test::TempDir& home) { ::setenv("HOME", home.path().c_str(), 1); }

  // A filled task slot with one open task, id 0.
  static void fill_tasks() {
    TaskStore tasks;
    tasks.add("water the plants", kNow);
    tasks_slot().fill(std::move(tasks));
  }
  static TaskStore tasks_in_memory() { return *tasks_slot().with([](TaskStore& s) { return s; }); }

  test::TempDir home_;
  runtime::ScopedRuntime runtime_;
};

TEST_F(StoreSlots, AnEmptySlotChangesNothing) {
  bool ran = false;
  EXPECT_FALSE(tasks_slot().mutate([&](TaskStore&) { return ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_FALSE(fs::exists(tasks_slot().path()));
}

TEST_F(StoreSlots, SavesToItsOwnFileOnlyAfterAChange) {
  fill_tasks();
  const fs::path file = tasks_slot().path();
  EXPECT_EQ(file, home_.path() / "Library/Application Support/Tavlo" / core::tasks::kFileName);

  EXPECT_FALSE(tasks_slot().mutate([](TaskStore& s) { return s.set_done(7, true, kNow); }));
  EXPECT_FALSE(fs::exists(file));

  EXPECT_TRUE(tasks_slot().mutate([](TaskStore& s) { return s.set_done(0, true, kNow); }));
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(TaskStore::load(file), tasks_in_memory());
  EXPECT_EQ(tasks_in_memory().lifetime_completed, 1u);
  EXPECT_TRUE(core::crypto::storage_issues().empty());
}

// The data folder is found at save time, so a slot follows HOME from one case to the next.
TEST_F(StoreSlots, SavesIntoTheDataFolderOfTheMoment) {
  fill_tasks();
  test::TempDir other_home;
  use_home(other_home);
  EXPECT_TRUE(tasks_slot().mutate([](TaskStore& s) { return s.acknowledge(0); }));
  EXPECT_TRUE(fs::exists(other_home.path() / "Library/Application Support/Tavlo" / core::tasks::kFileName));
  EXPECT_FALSE(fs::exists(home_.path() / "Library"));
}

// Two ways a save fails: the disk refuses the write, or the store's file is a folder (which no
// rename replaces, whoever runs the test).
struct SaveFailure {
  const char* name;
  std::function<void(const fs::path&)> begin;
  std::function<void(const fs::path&)> end;
};

const SaveFailure kSaveFailures[] = {
    {"storage full", [](const fs::path&) { core::storage::set_before_rename_hook_for_tests([](const fs::path&) { return ENOSPC; }); },
     [](const fs::path&) { core::storage::set_before_rename_hook_for_tests(nullptr); }},
    {"the file is a folder",
     [](const fs::path& file) {
       fs::rename(file, fs::path(file) += ".aside");
       fs::create_directory(file);
     },
     [](const fs::path& file) {
       fs::remove(file);
       fs::rename(fs::path(file) += ".aside", file);
     }},
};

TEST_F(StoreSlots, AFailedSaveUndoesTheChangeAndRecordsOneIssue) {
  fill_tasks();
  const fs::path file = tasks_slot().path();
  for (const auto& failure : kSaveFailures) {
    ASSERT_TRUE(tasks_slot().mutate([](TaskStore& s) { return s.set_due(0, std::nullopt); })) << failure.name;
    const TaskStore saved = tasks_in_memory();
    failure.begin(file);

    EXPECT_FALSE(tasks_slot().mutate([](TaskStore& s) { return s.set_done(0, true, kNow); })) << failure.name;
    EXPECT_FALSE(tasks_slot().mutate([](TaskStore& s) { return s.remove(0); })) << failure.name;
    EXPECT_FALSE(tasks_slot().mutate([](TaskStore& s) { return s.add("call the bank", kNow) != nullptr; })) << failure.name;
    EXPECT_EQ(tasks_in_memory(), saved) << failure.name;
    const auto issues = core::crypto::storage_issues();
    ASSERT_EQ(issues.size(), 1u) << failure.name;
    EXPECT_EQ(issues[0].label, core::tasks::kLabel) << failure.name;
    EXPECT_EQ(issues[0].reason.rfind("write failed: ", 0), 0u) << failure.name << ": " << issues[0].reason;

    // The file never held the undone changes; the next change that saves clears the issue.
    failure.end(file);
    EXPECT_EQ(TaskStore::load(file), saved) << failure.name;
    EXPECT_TRUE(tasks_slot().mutate([](TaskStore& s) { return s.set_due(0, kNow); })) << failure.name;
    EXPECT_EQ(TaskStore::load(file), tasks_in_memory()) << failure.name;
    EXPECT_FALSE(tasks_in_memory().items.at(0).done) << failure.name;
    EXPECT_TRUE(core::crypto::storage_issues().empty()) << failure.name;
  }
}

// What the application records on its own account stays in memory when its save fails, and
// the next save that succeeds writes it.
TEST_F(StoreSlots, ARecordWhoseSaveFailedIsKeptForTheNextSave) {
  fill_tasks();
  const fs::path file = tasks_slot().path();
  core::storage::set_before_rename_hook_for_tests([](const fs::path&) { return ENOSPC; });

  EXPECT_TRUE(tasks_slot().record([](TaskStore& s) { return s.set_done(0, true, kNow); }));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(tasks_in_memory().items.at(0).done);
  const std::vector<core::crypto::StorageIssue> full{{std::string(core::tasks::kLabel), "write failed: storage full"}};
  EXPECT_EQ(core::crypto::storage_issues(), full);
  EXPECT_FALSE(tasks_slot().record([](TaskStore& s) { return s.set_done(9, true, kNow); }));

  core::storage::set_before_rename_hook_for_tests(nullptr);
  EXPECT_TRUE(tasks_slot().mutate([](TaskStore& s) { return s.add("call the bank", kNow) != nullptr; }));
  const TaskStore saved = TaskStore::load(file);
  EXPECT_EQ(saved, tasks_in_memory());
  EXPECT_TRUE(saved.items.at(0).done);
  EXPECT_TRUE(core::crypto::storage_issues().empty());
}

TEST_F(StoreSlots, PersistAndResetOfAnEmptySlotNameTheStore) {
  EXPECT_EQ(tasks_slot().persist().error().text(), "tasks store is not initialized");
  EXPECT_EQ(stats_slot().reset().error().text(), "stats store is not initialized");
  EXPECT_EQ(cloud_history_slot().persist().error().text(), "cloud_history store is not initialized");
}

TEST_F(StoreSlots, ResetRefusesAStoreThatIsNotLockedAndKeepsItsRecords) {
  fill_tasks();
  EXPECT_EQ(tasks_slot().reset().error().text(), "store is not locked");
  EXPECT_EQ(tasks_in_memory().items.size(), 1u);
  EXPECT_FALSE(fs::exists(tasks_slot().path()));
}

// While the label is locked no change can be written, so none is made; a reset then writes the
// empty store, clears the label's issues and drops what memory held.
TEST_F(StoreSlots, ResetOfALockedStoreWritesItEmptyAndClearsItsIssues) {
  fill_tasks();
  const std::string label(core::tasks::kLabel);
  core::crypto::lock_store(label);
  core::crypto::record_storage_issue(label, "decryption failed");
  EXPECT_FALSE(tasks_slot().mutate([](TaskStore& s) { return s.set_done(0, true, kNow); }));
  EXPECT_FALSE(tasks_in_memory().items.at(0).done);
  EXPECT_FALSE(fs::exists(tasks_slot().path()));

  ASSERT_TRUE(tasks_slot().reset());
  EXPECT_FALSE(core::crypto::is_locked(label));
  EXPECT_TRUE(core::crypto::storage_issues().empty());
  EXPECT_EQ(tasks_in_memory(), TaskStore{});
  EXPECT_EQ(TaskStore::load(tasks_slot().path()), TaskStore{});
}

TEST_F(StoreSlots, AResetWhoseWriteFailsLeavesTheStoreLockedWithItsRecords) {
  fill_tasks();
  const std::string label(core::tasks::kLabel);
  core::crypto::lock_store(label);
  core::storage::set_before_rename_hook_for_tests([](const fs::path&) { return ENOSPC; });

  const auto refused = tasks_slot().reset();
  ASSERT_FALSE(refused);
  const std::string why = refused.error().text();
  EXPECT_EQ(why, core::storage::IoError::from_errno(ENOSPC).text());
  EXPECT_TRUE(core::crypto::is_locked(label));
  EXPECT_EQ(tasks_in_memory().items.size(), 1u);
  const std::vector<core::crypto::StorageIssue> issues = core::crypto::storage_issues();
  EXPECT_NE(std::find(issues.begin(), issues.end(), core::crypto::StorageIssue{label, "reset failed: " + why}),
            issues.end());
}

// A failed cleanup (payload files that would not go) stops the reset before any write.
TEST_F(StoreSlots, AFailedCleanupStopsTheReset) {
  fill_tasks();
  core::crypto::lock_store(core::tasks::kLabel);
  auto refused = tasks_slot().reset([] {
    return core::storage::IoStatus(core::Err(core::storage::IoError::other("cannot delete")));
  });
  EXPECT_EQ(refused.error().text(), "cannot delete");
  EXPECT_TRUE(core::crypto::is_locked(core::tasks::kLabel));
  EXPECT_FALSE(fs::exists(tasks_slot().path()));
  EXPECT_EQ(tasks_in_memory().items.size(), 1u);
}

TEST_F(StoreSlots, PersistSavesTheStoreAgainAndClearsAWriteFailure) {
  fill_tasks();
  core::storage::set_before_rename_hook_for_tests([](const fs::path&) { return ENOSPC; });
  EXPECT_FALSE(tasks_slot().persist());
  EXPECT_TRUE(core::crypto::has_retryable_write_issue(core::tasks::kLabel));
  core::storage::set_before_rename_hook_for_tests(nullptr);
  ASSERT_TRUE(tasks_slot().persist());
  EXPECT_TRUE(core::crypto::storage_issues().empty());
  EXPECT_EQ(TaskStore::load(tasks_slot().path()), tasks_in_memory());
}

// Tests rely on this between cases: a slot that kept its store would ignore the next fill.
TEST_F(StoreSlots, AFreshRuntimeHasEverySlotEmpty) {
  auto fill_and_check = [](auto& (*accessor)(), auto store) {
    accessor().fill(std::move(store));
    return std::function<bool()>([accessor] { return !accessor().with([](auto&) { return true; }).has_value(); });
  };
  const std::vector<std::function<bool()>> empty = {
      fill_and_check(&stats_slot, core::stats::StatsStore{}),
      fill_and_check(&cloud_history_slot, core::cloud_history::CloudHistoryStore{}),
      fill_and_check(&tasks_slot, TaskStore{}),
      fill_and_check(&notes_slot, core::notes::NoteStore{}),
      fill_and_check(&recordings_slot, core::recordings::RecordingStore{}),
      fill_and_check(&documents_slot, core::documents::DocumentStore{}),
      fill_and_check(&contacts_slot, core::contacts::ContactStore{}),
      fill_and_check(&dictionary_slot, core::dictionary::DictionaryStore{}),
      fill_and_check(&snippets_slot, core::snippets::SnippetStore{}),
  };
  for (const auto& is_empty : empty) EXPECT_FALSE(is_empty());
  {
    runtime::ScopedRuntime fresh;
    for (std::size_t i = 0; i < empty.size(); ++i) EXPECT_TRUE(empty[i]()) << "slot " << i;
  }
  for (std::size_t i = 0; i < empty.size(); ++i) EXPECT_FALSE(empty[i]()) << "the outer runtime's slot " << i;
}

}  // namespace
}  // namespace tavlo::app::hub
