#include "app/hub/store_slots.h"

namespace tavlo::app::hub {

StoreSlot<core::stats::StatsStore>& stats_slot() {
  static StoreSlot<core::stats::StatsStore> slot(core::stats::kStatsFile);
  return slot;
}
StoreSlot<core::cloud_history::CloudHistoryStore>& cloud_history_slot() {
  static StoreSlot<core::cloud_history::CloudHistoryStore> slot(core::cloud_history::kCloudHistoryFile);
  return slot;
}
StoreSlot<core::tasks::TaskStore>& tasks_slot() {
  static StoreSlot<core::tasks::TaskStore> slot(core::tasks::kFileName);
  return slot;
}
StoreSlot<core::notes::NoteStore>& notes_slot() {
  static StoreSlot<core::notes::NoteStore> slot(core::notes::kFileName);
  return slot;
}
StoreSlot<core::recordings::RecordingStore>& recordings_slot() {
  static StoreSlot<core::recordings::RecordingStore> slot(core::recordings::kFileName);
  return slot;
}
StoreSlot<core::documents::DocumentStore>& documents_slot() {
  static StoreSlot<core::documents::DocumentStore> slot(core::documents::kFileName);
  return slot;
}
StoreSlot<core::contacts::ContactStore>& contacts_slot() {
  static StoreSlot<core::contacts::ContactStore> slot(core::contacts::kFileName);
  return slot;
}
StoreSlot<core::dictionary::DictionaryStore>& dictionary_slot() {
  static StoreSlot<core::dictionary::DictionaryStore> slot(core::dictionary::kDictionaryFile);
  return slot;
}
StoreSlot<core::snippets::SnippetStore>& snippets_slot() {
  static StoreSlot<core::snippets::SnippetStore> slot(core::snippets::kSnippetsFile);
  return slot;
}

void reset_all_slots() {
  stats_slot().reset();
  cloud_history_slot().reset();
  tasks_slot().reset();
  notes_slot().reset();
  recordings_slot().reset();
  documents_slot().reset();
  contacts_slot().reset();
  dictionary_slot().reset();
  snippets_slot().reset();
}

}  // namespace tavlo::app::hub
