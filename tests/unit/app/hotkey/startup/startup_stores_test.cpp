// Start-up makes the data folder private, fills every store slot from the slot's own file,
// read with the key from the secret store, and removes the stored files no entry names.
#include "app/hotkey/startup/startup_stores.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/documents/documents.h"
#include "app/hub/store_slots.h"
#include "app/runtime/runtime.h"
#include "app/templates/templates.h"
#include "core/crypto/base64.h"
#include "core/crypto/data_key.h"
#include "core/crypto/storage_issues.h"
#include "core/storage/data_dir.h"
#include "core/storage/key_resolution.h"
#include "platform/fake/memory_key_store.h"
#include "tests/support/temp_dir.h"

namespace tavlo::app::hotkey::imp {
namespace {

constexpr std::uint64_t kNow = 1700000000;

class StartupStores : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("HOME", home_.path().c_str(), 1); }

  // Saves `store` to the file of the slot `accessor` gives now and, once start-up ran, expects
  // it in the slot of the runtime current then.
  template <class Store>
  void add(hub::StoreSlot<Store>& (*accessor)(), Store store) {
    ASSERT_TRUE(store.save(accessor().path()));
    checks_.push_back([accessor, store] {
      auto& slot = accessor();
      const auto loaded = slot.with([](Store& s) { return s; });
      ASSERT_TRUE(loaded) << slot.path();
      EXPECT_TRUE(*loaded == store) << slot.path();
    });
  }

  test::TempDir home_;
  std::optional<runtime::ScopedRuntime> runtime_{std::in_place};
  std::vector<std::function<void()>> checks_;
};

TEST_F(StartupStores, EverySlotIsLoadedFromItsOwnFile) {
  const auto key = core::crypto::random_key();
  core::crypto::set_data_key(key);

  core::notes::NoteStore notes;
  notes.add("buy milk", kNow);
  add(&hub::notes_slot, notes);
  core::stats::StatsStore stats;
  stats.record(2, 1000, 9, kNow, "two words", std::nullopt, std::string("work"));
  add(&hub::stats_slot, stats);
  core::tasks::TaskStore tasks;
  tasks.add("call the bank", kNow);
  add(&hub::tasks_slot, tasks);
  core::recordings::RecordingStore recordings;
  recordings.add(kNow, 42);
  add(&hub::recordings_slot, recordings);
  core::documents::DocumentStore documents;
  documents.record_opened(kNow);
  add(&hub::documents_slot, documents);
  core::cloud_history::CloudHistoryStore cloud_history;
  core::cloud_history::NewAnswer answer;
  answer.instruction = "summarise";
  answer.text = "the answer";
  cloud_history.record(answer, kNow, 0);
  add(&hub::cloud_history_slot, cloud_history);
  core::contacts::ContactStore contacts;
  contacts.entries.push_back({"Ana", std::string("ana@example.com"), std::nullopt});
  add(&hub::contacts_slot, contacts);
  core::dictionary::DictionaryStore dictionary;
  dictionary.entries.push_back({"Tavlo", {"tab low"}, core::dictionary::DictionarySource::Manual});
  add(&hub::dictionary_slot, dictionary);
  core::snippets::SnippetStore snippets;
  snippets.entries.push_back({"my sig", "Best regards, Ana"});
  add(&hub::snippets_slot, snippets);
  ASSERT_FALSE(HasFatalFailure());

  // A new process: the key is only in the secret store.
  runtime_.reset();
  runtime_.emplace();
  platform::fake::MemoryKeyStore keys;
  keys.put(core::storage::kKeyService, core::storage::kKeyAccount,
           core::crypto::base64_encode(key.data(), key.size()));
  resolve_data_key_at_startup(keys);
  load_stores(kNow);

  EXPECT_EQ(core::crypto::current_key(), key);
  EXPECT_TRUE(core::crypto::storage_issues().empty());
  for (const auto& check : checks_) check();
}

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Earlier versions left the data folder with the creation mask's mode: start-up makes it the
// user's alone, and leaves the folders above it, which are not the application's, as they are.
TEST_F(StartupStores, AnEarlierDataFolderIsMadePrivateAndTheFoldersAboveAreLeftAlone) {
  const std::filesystem::path data = core::storage::data_dir();
  ASSERT_EQ(data, home_.path() / "Library/Application Support/Tavlo");
  for (const auto& p : {home_.path() / "Library", data.parent_path(), data}) {
    ASSERT_EQ(::mkdir(p.c_str(), 0755), 0) << p;
    ASSERT_EQ(::chmod(p.c_str(), 0755), 0) << p;
  }
  const unsigned home_mode = mode_of(home_.path());

  make_data_folder_private();
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data.parent_path()), 0755u);
  EXPECT_EQ(mode_of(home_.path() / "Library"), 0755u);
  EXPECT_EQ(mode_of(home_.path()), home_mode);

  // A first start has no folder yet: the first write makes it, private.
  std::filesystem::remove(data);
  make_data_folder_private();
  EXPECT_FALSE(std::filesystem::exists(data));
}

std::vector<std::string> files_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A payload is kept by the entry whose file name it is, not by an entry that has its number:
// a kill between an add's payload and its store's save leaves "7.docx", and the next add of a
// text template takes id 7 again, as "7.txt". An entry whose file name carries another number
// than its id (the store allows it) keeps its payload.
TEST_F(StartupStores, AStoredFileStaysOnlyWhileAnEntryNamesIt) {
  core::crypto::set_data_key(core::crypto::random_key());
  core::templates::TemplateStore templates;
  for (const auto& [id, file] : {std::pair{7u, "7.txt"}, std::pair{3u, "12.docx"}}) {
    core::templates::TemplateEntry e;
    e.id = id;
    e.name = file;
    e.file_name = file;
    e.original_file_name = file;
    templates.items.push_back(e);
  }
  core::documents::DocumentStore documents;
  core::documents::DocumentEntry scan;
  scan.id = 2;
  scan.name = "Scan";
  scan.file_name = "5.pdf";
  documents.items.push_back(scan);

  const auto templates_dir = templates::templates_folder(), documents_dir = documents::documents_folder();
  const std::pair<std::filesystem::path, std::vector<const char*>> planted[] = {
      {templates_dir, {"7.txt", "7.docx", "12.docx", "3.docx", "notes.md"}},
      {documents_dir, {"5.pdf", "2.pdf", "5.png"}},
  };
  for (const auto& [dir, names] : planted) {
    std::filesystem::create_directories(dir);
    for (const char* name : names) std::ofstream(dir / name) << "payload";
  }
  ASSERT_TRUE(templates.save(hub::templates_slot().path()));
  ASSERT_TRUE(documents.save(hub::documents_slot().path()));
  // Written before their stores were last saved, as what a kill left would be.
  for (const auto& [dir, names] : planted)
    for (const char* name : names)
      std::filesystem::last_write_time(dir / name, std::filesystem::last_write_time(dir / name) - std::chrono::hours(1));

  load_stores(kNow);
  remove_orphan_payloads();
  EXPECT_EQ(files_in(templates_dir), (std::vector<std::string>{"12.docx", "7.txt", "notes.md"}));
  EXPECT_EQ(files_in(documents_dir), std::vector<std::string>{"5.pdf"});
}

}  // namespace
}  // namespace tavlo::app::hotkey::imp
