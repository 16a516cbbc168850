// One slot per store, parts of the application runtime: empty until start-up loads the store,
// then the store in memory under its own lock, with the name of its file in the data folder.
// Commands read a store with with() and change it with mutate(), which saves the store whole
// after a change and undoes a change whose save failed; record() keeps such a change instead.
// Each slot has one accessor; a fresh runtime has them all empty.
#pragma once

#include <concepts>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>

#include "core/cloud_history/cloud_history_store.h"
#include "core/crypto/lock_set.h"
#include "core/crypto/storage_issues.h"
#include "core/storage/labels.h"
#include "core/contacts/contact_store.h"
#include "core/dictionary/dictionary_store.h"
#include "core/documents/document_store.h"
#include "core/notes/note_store.h"
#include "core/recordings/recording_store.h"
#include "core/snippets/snippet_store.h"
#include "core/stats/stats_store.h"
#include "core/storage/data_dir.h"
#include "core/tasks/task_store.h"
#include "core/templates/template_store.h"
#include "core/usage_insights/usage_insights.h"

namespace tavlo::app::hub {

// The label that binds a store file to its store (its key in the lock and issue sets).
constexpr std::string_view label_of_file(std::string_view file_name) {
  for (const auto& f : core::storage::kStoreFiles)
    if (f.file_name == file_name) return f.label;
  return {};
}

template <class Store>
class StoreSlot {
 public:
  explicit StoreSlot(std::string_view file_name) : file_name_(file_name), label_(label_of_file(file_name)) {}

  std::string_view label() const { return label_; }

  // "tasks store is not initialized": what persist and reset answer while the slot is empty.
  std::string not_initialized_text() const { return std::string(label_) + " store is not initialized"; }

  bool filled() {
    std::lock_guard lock(mu_);
    return store_.has_value();
  }

  // The store's file in the data folder as it is now: HOME is read afresh on every call.
  std::filesystem::path path() const { return core::storage::data_dir() / file_name_; }

  // Runs f(Store&) under the slot's lock and gives what it read; nothing when the slot is
  // still empty.
  template <class F>
  auto with(F&& f) -> std::optional<std::invoke_result_t<F, Store&>> {
    std::lock_guard lock(mu_);
    if (!store_) return std::nullopt;
    return f(*store_);
  }

  // Runs f(Store&), which answers whether it changed the store, under the slot's lock, and
  // saves a changed store to the slot's file before the lock is released, so the file never
  // ends older than memory. A save that fails puts the store back as it was before f ran: a
  // change the file does not hold would be gone after a restart, so it is not reported made
  // (the store's write has already recorded the storage issue). Whether the change was made
  // and saved; false while empty.
  template <class F>
    requires std::same_as<std::invoke_result_t<F, Store&>, bool>
  bool mutate(F&& f) {
    std::lock_guard lock(mu_);
    if (!store_) return false;
    Store before = *store_;
    if (!f(*store_) || !store_->save(path())) {
      *store_ = std::move(before);
      return false;
    }
    return true;
  }

  // mutate() for what the application records on its own account (counts and logs of use,
  // the dictation history, the retention sweeps): nobody is answered, and what it records has
  // happened whatever the file says, so a failed save keeps the change in memory for the next
  // save that succeeds to write. Whether f changed anything; false while empty.
  template <class F>
    requires std::same_as<std::invoke_result_t<F, Store&>, bool>
  bool record(F&& f) {
    std::lock_guard lock(mu_);
    if (!store_) return false;
    if (!f(*store_)) return false;
    (void)store_->save(path());
    return true;
  }

  // Saves the whole store again, as after a change (a retry after a failed write); the
  // writer's own result, which clears or records the label's issues.
  core::storage::IoStatus persist() {
    std::lock_guard lock(mu_);
    if (!store_) return core::Err(core::storage::IoError::other(not_initialized_text()));
    return store_->save(path());
  }

  // Gives up a locked store's contents: an empty store is written over the file that no key
  // opens, and only once that write succeeded is the old content dropped from memory. A failed
  // write leaves the label locked, the old records in memory and a "reset failed" issue.
  // `cleanup` runs first under the slot's lock (a store that owns payload files deletes them
  // there); its error stops the reset.
  core::storage::IoStatus reset() {
    return reset([] { return core::storage::IoStatus{}; });
  }
  template <class Cleanup>
  core::storage::IoStatus reset(Cleanup&& cleanup) {
    using core::storage::IoError;
    std::lock_guard lock(mu_);
    if (!store_) return core::Err(IoError::other(not_initialized_text()));
    if (!core::crypto::is_locked(label_)) return core::Err(IoError::other("store is not locked"));
    if (auto cleaned = cleanup(); !cleaned) return cleaned;
    if (!core::crypto::is_locked(label_)) return core::Err(IoError::other("store is not locked"));
    Store fresh{};
    core::crypto::unlock_store(label_);
    auto saved = fresh.save(path());
    if (!saved) {
      core::crypto::lock_store(label_);
      core::crypto::record_storage_issue(label_, "reset failed: " + saved.error().text());
      return saved;
    }
    core::crypto::clear_storage_issues_for(label_);
    *store_ = std::move(fresh);
    return saved;
  }

  // The first fill wins; later ones are dropped.
  void fill(Store store) {
    std::lock_guard lock(mu_);
    if (!store_) store_ = std::move(store);
  }

 private:
  const std::string_view file_name_;
  const std::string_view label_;
  std::mutex mu_;
  std::optional<Store> store_;
};

StoreSlot<core::stats::StatsStore>& stats_slot();
StoreSlot<core::cloud_history::CloudHistoryStore>& cloud_history_slot();
StoreSlot<core::tasks::TaskStore>& tasks_slot();
StoreSlot<core::notes::NoteStore>& notes_slot();
StoreSlot<core::recordings::RecordingStore>& recordings_slot();
StoreSlot<core::documents::DocumentStore>& documents_slot();
StoreSlot<core::templates::TemplateStore>& templates_slot();
StoreSlot<core::contacts::ContactStore>& contacts_slot();
StoreSlot<core::dictionary::DictionaryStore>& dictionary_slot();
StoreSlot<core::snippets::SnippetStore>& snippets_slot();
StoreSlot<core::usage_insights::UsageInsightsState>& usage_insights_slot();

}  // namespace tavlo::app::hub
