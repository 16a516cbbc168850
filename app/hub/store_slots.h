// One slot per store, parts of the application runtime: empty until start-up loads the store,
// then the store in memory under its own lock, with the name of its file in the data folder.
// Commands read a store with with() and change it with mutate(), which saves the store whole
// after a change. Each slot has one accessor; a fresh runtime has them all empty.
#pragma once

#include <concepts>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>

#include "core/cloud_history/cloud_history_store.h"
#include "core/contacts/contact_store.h"
#include "core/dictionary/dictionary_store.h"
#include "core/documents/document_store.h"
#include "core/notes/note_store.h"
#include "core/recordings/recording_store.h"
#include "core/snippets/snippet_store.h"
#include "core/stats/stats_store.h"
#include "core/storage/data_dir.h"
#include "core/tasks/task_store.h"

namespace tavlo::app::hub {

template <class Store>
class StoreSlot {
 public:
  explicit StoreSlot(std::string_view file_name) : file_name_(file_name) {}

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
  // ends older than memory. A failed save keeps the change in memory; the store's write has
  // already recorded the storage issue. Whether f changed anything; false while empty.
  template <class F>
    requires std::same_as<std::invoke_result_t<F, Store&>, bool>
  bool mutate(F&& f) {
    std::lock_guard lock(mu_);
    if (!store_) return false;
    if (!f(*store_)) return false;
    (void)store_->save(path());
    return true;
  }

  // The first fill wins; later ones are dropped.
  void fill(Store store) {
    std::lock_guard lock(mu_);
    if (!store_) store_ = std::move(store);
  }

 private:
  const std::string_view file_name_;
  std::mutex mu_;
  std::optional<Store> store_;
};

StoreSlot<core::stats::StatsStore>& stats_slot();
StoreSlot<core::cloud_history::CloudHistoryStore>& cloud_history_slot();
StoreSlot<core::tasks::TaskStore>& tasks_slot();
StoreSlot<core::notes::NoteStore>& notes_slot();
StoreSlot<core::recordings::RecordingStore>& recordings_slot();
StoreSlot<core::documents::DocumentStore>& documents_slot();
StoreSlot<core::contacts::ContactStore>& contacts_slot();
StoreSlot<core::dictionary::DictionaryStore>& dictionary_slot();
StoreSlot<core::snippets::SnippetStore>& snippets_slot();

}  // namespace tavlo::app::hub
