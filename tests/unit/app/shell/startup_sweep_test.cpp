// A process killed (kill -9) in the middle of saving any of its files loses nothing that was
// saved before, and the next start-up removes what the interrupted saves left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/base/crash_report.h"
#include "app/settings/settings_store.h"
#include "app/hub/store_slots.h"
#include "app/runtime/runtime.h"
#include "app/hotkey/startup/startup_stores.h"
#include "core/crypto/base64.h"
#include "core/crypto/data_key.h"
#include "core/storage/atomic_write.h"
#include "core/storage/data_dir.h"
#include "core/storage/key_resolution.h"
#include "platform/fake/memory_key_store.h"
#include "tests/support/temp_dir.h"

namespace tavlo::app::shell {
namespace {

namespace fs = std::filesystem;
// One fixed time passed to every add and record call below, so each pair of stores differs only in
// its text or numbers and not in when it was made.
constexpr std::uint64_t kNow = 1700000000;

// Runs `save` in a child process that is killed with SIGKILL at the worst moment: the new
// bytes complete in the temporary file, the rename not yet done.
void kill_during(const std::function<void()>& save) {
  // The save runs in a forked child so that the SIGKILL ends only the child, while the parent
  // keeps the test's state and can check what the killed save left on disk.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The hook is installed only in the child, so every later save made by the parent renames as
    // usual. Raising SIGKILL inside it leaves the finished temporary file next to the old target,
    // and the return is never reached.
    core::storage::set_before_rename_hook_for_tests([](const fs::path&) -> int {
      ::raise(SIGKILL);
      return 0;
    });
    // If the save returns without reaching the hook, _exit(1) ends the child normally and skips
    // gtest's and the process's exit handlers. The parent then reports that the save was not
    // killed.
    save();
    ::_exit(1);
  }
  int status = 0;
  // Any end other than death by SIGKILL means the hook never ran, so no temporary file was left
  // and the later counts would not hold.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the save was not killed mid-way";
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  // Keeps the permission bits and the setuid, setgid and sticky bits. A path that cannot be
  // stat'ed gives 0, so a folder that was never made fails the 0700 check instead of throwing.
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::vector<fs::path> temporaries_in(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  // The error_code overload makes a missing folder yield an empty list instead of throwing. Only
  // names that temporary_owner accepts are counted as temporaries.
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (core::storage::temporary_owner(e.path().filename().string())) out.push_back(e.path());
  return out;
}

class StartupSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", home_.path().c_str(), 1);
    // A mask that leaves folders readable by all: the saves must not.
    old_mask_ = ::umask(022);
  }
  void TearDown() override { ::umask(old_mask_); }

  runtime::Services logging_services() {
    runtime::Services services;
    // Log lines are collected for the single expected sweep message. Only the second runtime gets
    // these services.
    services.log = [this](const std::string& line) { log_.push_back(line); };
    return services;
  }

  // Saves `before` to the slot's file, kills a save of `after` to it, and once start-up ran,
  // expects `before` in the slot.
  template <class Store>
  void store(hub::StoreSlot<Store>& (*accessor)(), Store before, Store after) {
    // Saving `before` normally first makes the slot's file exist, so the killed save of `after`
    // leaves exactly one temporary file beside it.
    ASSERT_TRUE(before.save(accessor().path()));
    kill_during([&] { (void)after.save(accessor().path()); });
    // The check is deferred until load_stores has run. It captures the accessor and a copy of
    // `before`, so it does not depend on this call's frame.
    checks_.push_back([accessor, before] {
      const auto loaded = accessor().with([](Store& s) { return s; });
      ASSERT_TRUE(loaded) << accessor().path();
      EXPECT_TRUE(*loaded == before) << accessor().path();
    });
  }

  test::TempDir home_;
  mode_t old_mask_ = 0;
  std::vector<std::string> log_;
  // Built in place so the first "process" has a runtime from the start; the test resets it and
  // builds another to stand for a restart.
  std::optional<runtime::ScopedRuntime> runtime_{std::in_place};
  std::vector<std::function<void()>> checks_;
};

TEST_F(StartupSweep, EverySaveKilledMidWayKeepsTheLastSavedFileAndStartUpRemovesItsLeftover) {
  const auto key = core::crypto::random_key();
  // Every save in this first process runs with this key set; the second process learns it only
  // through the key store.
  core::crypto::set_data_key(key);

  core::notes::NoteStore notes, more_notes;
  notes.add("buy milk", kNow);
  more_notes.add("buy bread", kNow);
  store(&hub::notes_slot, notes, more_notes);
  core::stats::StatsStore stats, more_stats;
  stats.record(2, 1000, 9, kNow, "two words", std::nullopt, std::string("work"));
  more_stats.record(3, 1000, 9, kNow, "three more words", std::nullopt, std::string("work"));
  store(&hub::stats_slot, stats, more_stats);
  core::tasks::TaskStore tasks, more_tasks;
  tasks.add("call the bank", kNow);
  more_tasks.add("call the garage", kNow);
  store(&hub::tasks_slot, tasks, more_tasks);
  core::recordings::RecordingStore recordings, more_recordings;
  recordings.add(kNow, 42);
  more_recordings.add(kNow, 43);
  store(&hub::recordings_slot, recordings, more_recordings);
  core::documents::DocumentStore documents, more_documents;
  documents.record_opened(kNow);
  more_documents.record_opened(kNow + 1);
  store(&hub::documents_slot, documents, more_documents);
  core::cloud_history::CloudHistoryStore cloud_history, more_cloud_history;
  core::cloud_history::NewAnswer answer;
  answer.instruction = "summarise";
  answer.text = "the answer";
  cloud_history.record(answer, kNow, 0);
  answer.text = "another answer";
  more_cloud_history.record(answer, kNow, 0);
  store(&hub::cloud_history_slot, cloud_history, more_cloud_history);
  core::contacts::ContactStore contacts, more_contacts;
  contacts.entries.push_back({"Ana", std::string("ana@example.com"), std::nullopt});
  more_contacts.entries.push_back({"Eva", std::string("eva@example.com"), std::nullopt});
  store(&hub::contacts_slot, contacts, more_contacts);
  core::dictionary::DictionaryStore dictionary, more_dictionary;
  dictionary.entries.push_back({"Tavlo", {"tab low"}, core::dictionary::DictionarySource::Manual});
  more_dictionary.entries.push_back({"Kobu", {"co boo"}, core::dictionary::DictionarySource::Manual});
  store(&hub::dictionary_slot, dictionary, more_dictionary);
  core::snippets::SnippetStore snippets, more_snippets;
  snippets.entries.push_back({"my sig", "Best regards, Ana"});
  more_snippets.entries.push_back({"my sig", "Cheers, Ana"});
  store(&hub::snippets_slot, snippets, more_snippets);

  auto settings = core::settings::Settings::defaults();
  settings.onboarding_completed = true;
  ASSERT_TRUE(settings.save(hotkey::imp::settings_path()));
  auto changed_settings = settings;
  changed_settings.onboarding_completed = false;
  // The settings file is the tenth interrupted save in the data folder, next to the nine store
  // slots.
  kill_during([&] { (void)changed_settings.save(hotkey::imp::settings_path()); });

  // The files under diagnostics: the installation id and a crash report.
  kill_during([] { (void)base::crash_report::install_id(); });
  const auto report =
      base::crash_report::capture(core::diagnostics::CrashKind::Panic, "dictation", std::nullopt, std::nullopt);
  // Leaves a temporary file in the pending folder. The folder must be empty after start-up, so a
  // report whose rename never happened is not kept as pending.
  kill_during([&] { base::crash_report::write_pending(report); });
  // An ASSERT failing inside kill_during or store only returns from that helper, so the test stops
  // here instead of counting files after a failed setup.
  ASSERT_FALSE(HasFatalFailure());

  const auto data = core::storage::data_dir();
  const fs::path folders[] = {data, base::crash_report::diagnostics_dir(), base::crash_report::pending_dir()};
  // The data folder holds 10 temporaries: nine store slots plus settings. Together with one in
  // diagnostics and one in pending this makes the 12 in the expected log line.
  ASSERT_EQ(temporaries_in(folders[0]).size(), 10u);
  ASSERT_EQ(temporaries_in(folders[1]).size(), 1u);
  ASSERT_EQ(temporaries_in(folders[2]).size(), 1u);
  // Every folder these saves made is the user's alone.
  for (const auto& made : {home_ / "Library", home_ / "Library" / "Application Support", data,
                           folders[1], folders[2]})
    EXPECT_EQ(mode_of(made), 0700u) << made;

  // A new process: the key is only in the secret store.
  runtime_.reset();
  runtime_.emplace(logging_services());
  platform::fake::MemoryKeyStore keys;
  // The key is stored base64-encoded under the service and account that start-up resolves it from.
  keys.put(core::storage::kKeyService, core::storage::kKeyAccount,
           core::crypto::base64_encode(key.data(), key.size()));
  // The sweep runs first, then the key is resolved. The files were saved while that key was set,
  // so it must be in place before load_stores reads them.
  hotkey::imp::remove_abandoned_saves();
  hotkey::imp::resolve_data_key_at_startup(keys);
  hotkey::imp::load_stores(kNow);

  for (const auto& folder : folders) EXPECT_TRUE(temporaries_in(folder).empty()) << folder;
  EXPECT_TRUE(fs::is_empty(base::crash_report::pending_dir()));
  EXPECT_EQ(base::crash_report::install_id(), report.install_id);
  // A single line for all three folders, reporting the total of 10 + 1 + 1.
  EXPECT_EQ(log_, std::vector<std::string>{"[kobu] removed 12 temporary file(s) left by interrupted saves"});
  for (const auto& check : checks_) check();
  // The settings keep the first save's onboarding_completed = true, not the killed false.
  EXPECT_EQ(core::settings::Settings::load(hotkey::imp::settings_path()), settings);
}

}  // namespace
}  // namespace tavlo::app::shell
