// The recovery table: what a retry saves and refuses, what a reset of a locked store writes,
// deletes and refuses, and the reset of all local data behind a lost key, up to the next start
// that begins afresh with a new key.
#include "app/shell/commands/storage_recovery.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/settings/settings_store.h"
#include "app/hotkey/startup/install.h"
#include "app/hub/store_slots.h"
#include "app/runtime/runtime.h"
#include "core/crypto/data_key.h"
#include "core/crypto/lock_set.h"
#include "core/crypto/storage_issues.h"
#include "core/storage/data_dir.h"
#include "core/storage/encrypted_file.h"
#include "core/storage/key_resolution.h"
#include "platform/fake/memory_key_store.h"
#include "tests/support/temp_dir.h"

namespace tavlo::app::shell {
namespace {

namespace fs = std::filesystem;
using core::crypto::StorageIssue;
using platform::fake::MemoryKeyStore;

// Reduces a Status to "ok" or to its error text, so expectations can compare the exact wording.
std::string answer(const core::Status& st) { return st ? "ok" : st.error(); }

// Lists the file names directly inside dir. The error_code overload makes a missing folder yield
// an empty set instead of throwing.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

// Filters the global storage-issue list by label and returns copies, so tests can count the issues
// for a label or compare them.
std::vector<StorageIssue> issues_of(std::string_view label) {
  std::vector<StorageIssue> out;
  for (auto& i : core::crypto::storage_issues())
    if (i.label == label) out.push_back(i);
  return out;
}

// One store of the table: how to fill its slot with something, and whether the slot now holds
// the empty store.
struct StoreRow {
  // The name under which issues are recorded and stores are locked, and the argument passed to
  // retry and reset.
  std::string label;
  // The store file's name inside the data folder, taken from the slot's own path rather than
  // written out here.
  std::string file;
  std::function<void()> fill;
  // Reads the slot in memory. It returns false while the slot is not loaded, because of
  // value_or(false).
  std::function<bool()> holds_empty_store;
  // Reads the file back through Store::load, so the check covers what was written to disk, not
  // what is in memory.
  std::function<bool()> file_holds_empty_store;
};

template <class Store>
StoreRow row(std::string label, hub::StoreSlot<Store>& (*slot)(), std::function<void(Store&)> mark) {
  return {label, fs::path(slot().path()).filename().string(),
          [slot, mark] {
            // Each fill starts from a default store, so only the marked field differs from an
            // empty one.
            Store s;
            mark(s);
            slot().fill(std::move(s));
          },
          [slot] { return slot().with([](Store& s) { return s == Store{}; }).value_or(false); },
          [slot] { return Store::load(slot().path()) == Store{}; }};
}

// Builds eleven slot-backed stores plus settings. Settings has no slot, so its row is written out
// by hand.
std::vector<StoreRow> store_rows() {
  using namespace core;
  return {
      row<notes::NoteStore>("notes", hub::notes_slot, [](auto& s) { s.lifetime_created = 3; }),
      row<tasks::TaskStore>("tasks", hub::tasks_slot, [](auto& s) { s.lifetime_completed = 3; }),
      row<stats::StatsStore>("stats", hub::stats_slot, [](auto& s) { s.lifetime_emails_sent = 3; }),
      row<contacts::ContactStore>("contacts", hub::contacts_slot, [](auto& s) { s.entries.resize(1); }),
      row<snippets::SnippetStore>("snippets", hub::snippets_slot, [](auto& s) { s.entries.resize(1); }),
      row<documents::DocumentStore>("documents", hub::documents_slot, [](auto& s) { s.lifetime_opened = 3; }),
      row<templates::TemplateStore>("templates", hub::templates_slot, [](auto& s) { s.lifetime_generated = 3; }),
      row<dictionary::DictionaryStore>("dictionary", hub::dictionary_slot, [](auto& s) { s.entries.resize(1); }),
      row<recordings::RecordingStore>("recordings", hub::recordings_slot, [](auto& s) { s.lifetime_created = 3; }),
      row<cloud_history::CloudHistoryStore>("cloud_history", hub::cloud_history_slot,
                                            [](auto& s) { s.lifetime_actions = 3; }),
      row<usage_insights::UsageInsightsState>("usage_insights", hub::usage_insights_slot,
                                              [](auto& s) { s.last_sent_month = "2025-01"; }),
      {"settings", "settings.json",
       [] {
         // The cleanup mode is moved off its default so the filled settings differ from what a
         // reset writes.
         auto s = core::settings::Settings::defaults();
         s.cleanup_mode = core::settings::CleanupMode::Raw;
         hotkey::imp::init_settings_store(s);
       },
       [] {
         // A reset of settings must yield the defaults with crash reporting and usage insights
         // both turned off, not the plain defaults.
         auto reset = core::settings::Settings::defaults();
         reset.crash_reporting_enabled = false;
         reset.usage_insights_enabled = false;
         return hotkey::imp::settings_snapshot() == reset;
       },
       [] {
         auto reset = core::settings::Settings::defaults();
         reset.crash_reporting_enabled = false;
         reset.usage_insights_enabled = false;
         return core::settings::Settings::load(hotkey::imp::settings_path()) == reset;
       }},
  };
}

class StorageRecovery : public ::testing::Test {
 protected:
  // HOME is set before the first start so each test's data folder lies under its own temporary
  // home.
  void SetUp() override {
    ::setenv("HOME", home_.path().c_str(), 1);
    start();
  }
  // A runtime of its own (a fresh start of the process), with a data key unless told not to.
  void start(bool with_key = true) {
    // The old runtime is destroyed before the next one is built, as happens across a real restart
    // of the process.
    runtime_.reset();
    runtime::Services s;
    s.key_store = keys_;
    // Log lines are dropped, because these tests check results and issues rather than log text.
    s.log = [](const std::string&) {};
    runtime_.emplace(std::move(s));
    // Without a key the runtime is left with whatever install() later resolves from the key store.
    // That is how the lost-key test starts.
    if (with_key) core::crypto::set_data_key(core::crypto::random_key());
    fs::create_directories(data());
  }
  static fs::path data() { return core::storage::data_dir(); }
  // Creates any missing parent folders. Writing to a path like "x.json/inside" is how the tests
  // turn a store's path into a non-empty folder.
  static void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }

  test::TempDir home_;
  // One key store is shared across start() calls, so a key written or deleted in one start is seen
  // by the next.
  std::shared_ptr<MemoryKeyStore> keys_ = std::make_shared<MemoryKeyStore>();
  std::optional<runtime::ScopedRuntime> runtime_;
};

TEST_F(StorageRecovery, RetrySavesEveryStoreAgainAfterAFailedWrite) {
  for (const auto& r : store_rows()) {
    SCOPED_TRACE(r.label);
    // The issue is recorded before the slot is loaded, so the first retry meets an unloaded store.
    core::crypto::record_storage_issue(r.label, "write failed: storage full");
    // Not loaded yet: the store's own text, the issue stays.
    EXPECT_EQ(answer(retry_storage_issue(r.label)), r.label + " store is not initialized");
    // The refused retry must leave the one recorded issue in place.
    EXPECT_EQ(issues_of(r.label).size(), 1u);

    r.fill();
    // Once the store is loaded, the retry saves it, clears its issue and writes an encrypted file.
    EXPECT_EQ(answer(retry_storage_issue(r.label)), "ok");
    EXPECT_TRUE(issues_of(r.label).empty());
    EXPECT_TRUE(*core::storage::file_has_encrypted_magic(data() / r.file));
    EXPECT_FALSE(r.file_holds_empty_store()) << "the store in memory was written";
  }
}

// The expected answers show the order of checks. tasks is unloaded and has no issue, yet it gets
// "no retryable write failure", so the issue is checked before loading. templates has a write
// failure but is unloaded, so it gets "not initialized".
TEST_F(StorageRecovery, RetryRefusesWhatNoSaveCanMend) {
  hub::contacts_slot().fill({});
  hub::notes_slot().fill({});
  // contacts is loaded, but its issue is a missing key rather than a write failure, so a retry
  // cannot clear it.
  core::crypto::record_storage_issue("contacts", "encryption key unavailable — change not persisted");
  core::crypto::record_storage_issue("notes", "write failed: permission denied");
  // notes has a write failure, but the lock makes the retry refuse it anyway.
  core::crypto::lock_store("notes");
  core::crypto::record_storage_issue("document/3", "write failed: storage full");
  core::crypto::record_storage_issue("keychain", "stored key is malformed");
  core::crypto::record_storage_issue("templates", "write failed: storage full");

  EXPECT_EQ(answer(retry_storage_issue("contacts")), "contacts has no retryable write failure");
  EXPECT_EQ(answer(retry_storage_issue("notes")), "notes has no retryable write failure");  // locked
  EXPECT_EQ(answer(retry_storage_issue("tasks")), "tasks has no retryable write failure");  // no issue
  EXPECT_EQ(answer(retry_storage_issue("keychain")), "keychain has no retryable write failure");
  // A single document's label is rejected with different wording from the stores.
  EXPECT_EQ(answer(retry_storage_issue("document/3")), "document/3 cannot be retried");
  EXPECT_EQ(answer(retry_storage_issue("templates")), "templates store is not initialized");
  // The refused contacts retry must not have written the store's file.
  EXPECT_FALSE(fs::exists(data() / "contacts.json"));
  EXPECT_FALSE(fs::exists(data() / "canvas.json"));
}

TEST_F(StorageRecovery, ARetryThatFailsAgainKeepsAnIssueAndSaysWhy) {
  hub::tasks_slot().fill({});
  core::crypto::record_storage_issue("tasks", "write failed: storage full");
  // Nothing can be renamed over a folder that holds something.
  write(data() / "todos.json" / "inside", "x");
  const auto refused = answer(retry_storage_issue("tasks"));
  EXPECT_NE(refused, "ok");
  EXPECT_FALSE(refused.empty());
  ASSERT_FALSE(issues_of("tasks").empty());
  // The issue kept after the failed retry still describes a write failure.
  EXPECT_EQ(issues_of("tasks")[0].reason.rfind("write failed: ", 0), 0u);
  // The recordings index words every failed save alike.
  hub::recordings_slot().fill({});
  core::crypto::record_storage_issue("recordings", "write failed: storage full");
  write(data() / "recordings.json" / "inside", "x");
  EXPECT_EQ(answer(retry_storage_issue("recordings")), "recordings save failed");
}

// For each row the test checks these steps in order. An unlocked store is refused. A locked but
// unloaded one is refused and stays locked. A loaded one is reset, unlocked and cleared of its
// issue.
TEST_F(StorageRecovery, ResetWritesTheEmptyStoreOverALockedOne) {
  for (const auto& r : store_rows()) {
    SCOPED_TRACE(r.label);
    // The store file exists on disk before the reset, so the reset has to write over it.
    write(data() / r.file, "TVE\x01 sealed with a key that is gone");
    // Not locked: nothing is touched.
    EXPECT_EQ(answer(reset_store_issue(r.label)), r.label + " is not locked");
    core::crypto::lock_store(r.label);
    core::crypto::record_storage_issue(r.label, "authentication failed");
    EXPECT_EQ(answer(reset_store_issue(r.label)), r.label + " store is not initialized");
    EXPECT_TRUE(core::crypto::is_locked(r.label));

    r.fill();
    EXPECT_EQ(answer(reset_store_issue(r.label)), "ok");
    EXPECT_FALSE(core::crypto::is_locked(r.label));
    EXPECT_TRUE(issues_of(r.label).empty());
    // Both checks must hold: the slot in memory and the file on disk. For settings, "empty" means
    // the defaults with the two reporting flags off.
    EXPECT_TRUE(r.holds_empty_store());
    EXPECT_TRUE(r.file_holds_empty_store());
    // Unlocked now, so a second reset is refused.
    EXPECT_EQ(answer(reset_store_issue(r.label)), r.label + " is not locked");
  }
}

TEST_F(StorageRecovery, ResetRefusesLabelsThatAreNoStoreAndTheTemplatesBeforeTheyAreLoaded) {
  // Labels that name a single payload, or the keychain, are refused even while locked.
  for (const char* label : {"document/3", "recording/recording-1.wav", "keychain"}) {
    core::crypto::lock_store(label);
    EXPECT_EQ(answer(reset_store_issue(label)), std::string(label) + " cannot be reset");
  }
  core::crypto::lock_store("templates");
  EXPECT_EQ(answer(reset_store_issue("templates")), "templates store is not initialized");
  // A refused reset of templates leaves its lock in place.
  EXPECT_TRUE(core::crypto::is_locked("templates"));
}

TEST_F(StorageRecovery, ADocumentsResetDeletesOnlyTheNumberedPayloads) {
  hub::documents_slot().fill({});
  core::crypto::lock_store("documents");
  const fs::path docs = data() / "documents";
  // Deleted: all-digit names, with any extension, an optional leading "+" and any letter case.
  // Kept: other names, a leading "-", no extension, a name one greater than the longest deleted
  // number, and a dotted temporary name.
  for (const char* name : {"1.pdf", "22.png", "7.JPeG", "18446744073709551615.webp", "+4.pdf",  // stored payloads
                           "notes.pdf", "3.doc", "12a.pdf", "-4.pdf", "5", "18446744073709551616.pdf",
                           ".6.pdf.tmp-1-1"})
    write(docs / name, "payload");
  // document/3 is locked but has no file, so it shows that only the labels of deleted files are
  // cleared.
  for (const char* label : {"document/1", "document/22", "document/3"}) {
    core::crypto::lock_store(label);
    core::crypto::record_storage_issue(label, "authentication failed");
  }

  EXPECT_EQ(answer(reset_store_issue("documents")), "ok");
  EXPECT_EQ(names_in(docs), (std::set<std::string>{"notes.pdf", "3.doc", "12a.pdf", "-4.pdf", "5",
                                                   "18446744073709551616.pdf", ".6.pdf.tmp-1-1"}));
  for (const char* label : {"document/1", "document/22"}) {
    EXPECT_FALSE(core::crypto::is_locked(label)) << label;
    EXPECT_TRUE(issues_of(label).empty()) << label;
  }
  // Only the labels of the files that went are cleared.
  EXPECT_TRUE(core::crypto::is_locked("document/3"));
  // The documents index is rewritten encrypted and the store is unlocked, as with the other
  // stores.
  EXPECT_TRUE(*core::storage::file_has_encrypted_magic(data() / "documents.json"));
  EXPECT_FALSE(core::crypto::is_locked("documents"));
}

TEST_F(StorageRecovery, APayloadThatCannotBeDeletedLeavesTheStoreLockedAndItsContents) {
  core::documents::DocumentStore held;
  held.lifetime_opened = 9;
  hub::documents_slot().fill(held);
  core::crypto::lock_store("documents");
  write(data() / "documents" / "1.pdf", "payload");
  // A non-empty folder named like a payload cannot be deleted, which makes the cleanup fail.
  write(data() / "documents" / "2.pdf" / "inside", "a folder by a payload's name");
  write(data() / "documents.json", "TVE\x01 sealed with a key that is gone");

  const auto refused = answer(reset_store_issue("documents"));
  // The failure text starts with "reset cleanup failed: " and becomes the store's only issue, word
  // for word.
  EXPECT_EQ(refused.rfind("reset cleanup failed: ", 0), 0u) << refused;
  EXPECT_TRUE(core::crypto::is_locked("documents"));
  EXPECT_EQ(issues_of("documents"), (std::vector<StorageIssue>{{"documents", refused}}));
  // The contents in memory are kept, because the reset stops before writing the empty store.
  EXPECT_EQ(*hub::documents_slot().with([](auto& s) { return s.lifetime_opened; }), 9u);
  EXPECT_FALSE(fs::exists(data() / "documents" / "1.pdf")) << "the loop goes on past a failure";
  // documents.json is left as it was before the reset.
  EXPECT_EQ(core::storage::file_has_encrypted_magic(data() / "documents.json").value_or(false), true);
}

TEST_F(StorageRecovery, ARecordingsResetDeletesOnlyTheRecordingFiles) {
  hub::recordings_slot().fill({});
  core::crypto::lock_store("recordings");
  const fs::path dir = data() / "recordings";
  // Deleted: "recording-" followed by one or more digits and a lowercase ".wav". Kept: no digits,
  // an upper-case extension, a letter before the digits, or another name.
  for (const char* name : {"recording-1700000000.wav", "recording-1.wav", "recording-.wav", "recording-1.WAV",
                           "recording-x1.wav", "mine.wav"})
    write(dir / name, "RIFF");
  // The lock label has no ".wav" and is cleared by the reset.
  core::crypto::lock_store("recording/recording-1");

  EXPECT_EQ(answer(reset_store_issue("recordings")), "ok");
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"recording-.wav", "recording-1.WAV", "recording-x1.wav", "mine.wav"}));
  EXPECT_FALSE(core::crypto::is_locked("recording/recording-1"));
}

TEST_F(StorageRecovery, ResetAllIsRefusedWithoutAKeychainIssue) {
  write(data() / "todos.json", "TVE\x01 sealed");
  write(data() / "documents" / "1.pdf", "payload");
  keys_->put(core::storage::kKeyService, core::storage::kKeyAccount, "a key");
  // A store issue alone does not qualify; only a keychain issue allows the full reset.
  core::crypto::record_storage_issue("tasks", "authentication failed");

  EXPECT_EQ(answer(reset_all_local_data()), "no active keychain issue to reset");
  // A refused full reset must leave the files and the stored key untouched.
  EXPECT_TRUE(fs::exists(data() / "todos.json"));
  EXPECT_TRUE(fs::exists(data() / "documents" / "1.pdf"));
  EXPECT_TRUE(keys_->peek(core::storage::kKeyService, core::storage::kKeyAccount));
}

TEST_F(StorageRecovery, ResetAllBehindALostKeyLeavesAFreshStart) {
  // A start whose key is malformed: no key, encrypted data on disk.
  keys_->put(core::storage::kKeyService, core::storage::kKeyAccount, "not base64 at all");
  // These store files are encrypted data that the next start cannot read without the lost key.
  for (const char* f : {"canvas.json", "todos.json", "stats.json", "settings.json", "usage_insights.json"})
    write(data() / f, "TVE\x01 sealed");
  write(data() / "documents" / "1.pdf", "payload");
  write(data() / "templates" / "2.docx", "payload");
  write(data() / "recordings" / "recording-1.wav", "RIFF");
  // models and diagnostics are expected to survive the full reset.
  write(data() / "models" / "ggml-base.bin", "model");
  write(data() / "diagnostics" / "install_id", "00c0ffee12345678");
  // A start without a key, followed by install(), makes the runtime resolve the key from the key
  // store. The stored value is malformed, so no key is set and a keychain issue is recorded.
  start(/*with_key=*/false);
  hotkey::imp::InstallOptions quiet;
  // Background threads are turned off so install() only resolves the key and loads the stores.
  quiet.start_model_threads = quiet.start_tick_thread = quiet.start_key_tap = false;
  hotkey::imp::install(quiet);
  ASSERT_FALSE(core::crypto::current_key());
  ASSERT_EQ(issues_of("keychain"), (std::vector<StorageIssue>{{"keychain", "stored key is malformed"}}));

  EXPECT_EQ(answer(reset_all_local_data()), "ok");
  // Only the models and diagnostics folders remain, and the model file inside is kept.
  EXPECT_EQ(names_in(data()), (std::set<std::string>{"models", "diagnostics"}));
  EXPECT_EQ(names_in(data() / "models"), std::set<std::string>{"ggml-base.bin"});
  // The key entry itself is deleted from the key store.
  EXPECT_FALSE(keys_->peek(core::storage::kKeyService, core::storage::kKeyAccount));

  // The next start finds neither key nor data, and makes a new key.
  start(/*with_key=*/false);
  hotkey::imp::install(quiet);
  // The second start finds no key and no data, so install() creates and stores a new key with no
  // issues.
  EXPECT_TRUE(core::crypto::current_key());
  EXPECT_TRUE(core::crypto::storage_issues().empty());
  EXPECT_TRUE(keys_->peek(core::storage::kKeyService, core::storage::kKeyAccount));
  // Settings can be saved again under the new key.
  EXPECT_TRUE(hotkey::imp::persist_settings());
}

TEST_F(StorageRecovery, ResetAllKeepsTheKeyWhileItCannotBeSureNothingNeedsIt) {
  core::crypto::record_storage_issue("keychain", "encryption key missing (existing data may depend on it)");
  keys_->put(core::storage::kKeyService, core::storage::kKeyAccount, "a key");
  // A store file that is a folder can be neither deleted nor read: the inventory's error.
  write(data() / "stats.json" / "inside", "x");
  // The error from listing the data is returned as is, and it stops the reset before the key is
  // deleted.
  EXPECT_EQ(answer(reset_all_local_data()), "Is a directory");
  EXPECT_TRUE(keys_->peek(core::storage::kKeyService, core::storage::kKeyAccount));

  fs::remove_all(data() / "stats.json");
  // A failed key deletion is reported with the key store's own error text.
  keys_->fail_deletes(platform::KeyStoreError{platform::KeyStoreError::Kind::Failed, "the keyring is locked"});
  EXPECT_EQ(answer(reset_all_local_data()), "the keyring is locked");
  keys_->fail_deletes(std::nullopt);
  // With deletion working again, the same reset succeeds and removes the key.
  EXPECT_EQ(answer(reset_all_local_data()), "ok");
  EXPECT_FALSE(keys_->peek(core::storage::kKeyService, core::storage::kKeyAccount));
  // No item left is no failure either.
  EXPECT_EQ(answer(reset_all_local_data()), "ok");
}

}  // namespace
}  // namespace tavlo::app::shell
