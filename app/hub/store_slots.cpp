#include "app/hub/store_slots.h"

#include "app/runtime/runtime.h"
#include "core/storage/data_dir.h"

namespace tavlo::app::hub {

namespace {

// The runtime's part: one slot per store.
struct Slots {
  StoreSlot<core::stats::StatsStore> stats;
  StoreSlot<core::cloud_history::CloudHistoryStore> cloud_history;
  StoreSlot<core::tasks::TaskStore> tasks;
  StoreSlot<core::notes::NoteStore> notes;
  StoreSlot<core::recordings::RecordingStore> recordings;
  StoreSlot<core::documents::DocumentStore> documents;
};

Slots& slots() { return *runtime::part<Slots>(); }

}  // namespace

StoreSlot<core::stats::StatsStore>& stats_slot() { return slots().stats; }
StoreSlot<core::cloud_history::CloudHistoryStore>& cloud_history_slot() { return slots().cloud_history; }
StoreSlot<core::tasks::TaskStore>& tasks_slot() { return slots().tasks; }
StoreSlot<core::notes::NoteStore>& notes_slot() { return slots().notes; }
StoreSlot<core::recordings::RecordingStore>& recordings_slot() { return slots().recordings; }
StoreSlot<core::documents::DocumentStore>& documents_slot() { return slots().documents; }

std::filesystem::path store_path(std::string_view file_name) { return core::storage::data_dir() / file_name; }

}  // namespace tavlo::app::hub
