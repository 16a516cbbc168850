#include "app/hub/store_slots.h"

#include "core/storage/data_dir.h"

namespace tavlo::app::hub {

StoreSlot<core::stats::StatsStore>& stats_slot() {
  static StoreSlot<core::stats::StatsStore> slot;
  return slot;
}
StoreSlot<core::cloud_history::CloudHistoryStore>& cloud_history_slot() {
  static StoreSlot<core::cloud_history::CloudHistoryStore> slot;
  return slot;
}
StoreSlot<core::tasks::TaskStore>& tasks_slot() {
  static StoreSlot<core::tasks::TaskStore> slot;
  return slot;
}
StoreSlot<core::notes::NoteStore>& notes_slot() {
  static StoreSlot<core::notes::NoteStore> slot;
  return slot;
}
StoreSlot<core::recordings::RecordingStore>& recordings_slot() {
  static StoreSlot<core::recordings::RecordingStore> slot;
  return slot;
}
StoreSlot<core::documents::DocumentStore>& documents_slot() {
  static StoreSlot<core::documents::DocumentStore> slot;
  return slot;
}

std::filesystem::path store_path(std::string_view file_name) { return core::storage::data_dir() / file_name; }

void reset_all_slots() {
  stats_slot().reset();
  cloud_history_slot().reset();
  tasks_slot().reset();
  notes_slot().reset();
  recordings_slot().reset();
  documents_slot().reset();
}

}  // namespace tavlo::app::hub
