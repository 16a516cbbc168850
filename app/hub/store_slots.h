// One slot per store, parts of the application runtime: empty until start-up loads the store,
// then the store in memory under its own lock. Commands change a store under its lock and save
// it whole. Each slot has one accessor; a fresh runtime has them all empty.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>

#include "core/cloud_history/cloud_history_store.h"
#include "core/documents/document_store.h"
#include "core/notes/note_store.h"
#include "core/recordings/recording_store.h"
#include "core/stats/stats_store.h"
#include "core/tasks/task_store.h"

namespace tavlo::app::hub {

template <class Store>
class StoreSlot {
 public:
  // Runs f(Store&) under the slot's lock; nothing when the slot is still empty.
  template <class F>
  auto with(F&& f) -> std::optional<std::invoke_result_t<F, Store&>> {
    std::lock_guard lock(mu_);
    if (!store_) return std::nullopt;
    if constexpr (std::is_void_v<std::invoke_result_t<F, Store&>>) {
      f(*store_);
      return std::optional<std::monostate>{};
    } else {
      return f(*store_);
    }
  }
  // The first fill wins; later ones are dropped.
  void fill(Store store) {
    std::lock_guard lock(mu_);
    if (!store_) store_ = std::move(store);
  }

 private:
  std::mutex mu_;
  std::optional<Store> store_;
};

StoreSlot<core::stats::StatsStore>& stats_slot();
StoreSlot<core::cloud_history::CloudHistoryStore>& cloud_history_slot();
StoreSlot<core::tasks::TaskStore>& tasks_slot();
StoreSlot<core::notes::NoteStore>& notes_slot();
StoreSlot<core::recordings::RecordingStore>& recordings_slot();
StoreSlot<core::documents::DocumentStore>& documents_slot();

// The path of a store file in the user data folder.
std::filesystem::path store_path(std::string_view file_name);

}  // namespace tavlo::app::hub
