/*
 * Holds one slot for each of the eleven stores inside a single runtime part and gives each slot
 * its accessor. Every slot is built from its file name and looks up its label from it at
 * construction.
 */
#include "app/hub/store_slots.h"

#include "app/runtime/runtime.h"

namespace tavlo::app::hub {

namespace {

// The runtime's part: one slot per store, each knowing its file.
struct Slots {
  // Each slot is built from its file name; a name missing from kStoreFiles gets an empty label
  // from label_of_file.
  StoreSlot<core::stats::StatsStore> stats{core::stats::kStatsFile};
  StoreSlot<core::cloud_history::CloudHistoryStore> cloud_history{core::cloud_history::kCloudHistoryFile};
  StoreSlot<core::tasks::TaskStore> tasks{core::tasks::kFileName};
  StoreSlot<core::notes::NoteStore> notes{core::notes::kFileName};
  StoreSlot<core::recordings::RecordingStore> recordings{core::recordings::kFileName};
  StoreSlot<core::documents::DocumentStore> documents{core::documents::kFileName};
  StoreSlot<core::templates::TemplateStore> templates{core::templates::kFileName};
  StoreSlot<core::contacts::ContactStore> contacts{core::contacts::kFileName};
  StoreSlot<core::dictionary::DictionaryStore> dictionary{core::dictionary::kDictionaryFile};
  StoreSlot<core::snippets::SnippetStore> snippets{core::snippets::kSnippetsFile};
  StoreSlot<core::usage_insights::UsageInsightsState> usage_insights{core::usage_insights::kFileName};
};

// Every accessor reaches its slot through the Slots object that runtime::part gives.
Slots& slots() { return *runtime::part<Slots>(); }

}  // namespace

// Callers get a reference: a StoreSlot holds a std::mutex and cannot be copied.
StoreSlot<core::stats::StatsStore>& stats_slot() { return slots().stats; }
StoreSlot<core::cloud_history::CloudHistoryStore>& cloud_history_slot() { return slots().cloud_history; }
StoreSlot<core::tasks::TaskStore>& tasks_slot() { return slots().tasks; }
StoreSlot<core::notes::NoteStore>& notes_slot() { return slots().notes; }
StoreSlot<core::recordings::RecordingStore>& recordings_slot() { return slots().recordings; }
StoreSlot<core::documents::DocumentStore>& documents_slot() { return slots().documents; }
StoreSlot<core::templates::TemplateStore>& templates_slot() { return slots().templates; }
StoreSlot<core::contacts::ContactStore>& contacts_slot() { return slots().contacts; }
StoreSlot<core::dictionary::DictionaryStore>& dictionary_slot() { return slots().dictionary; }
StoreSlot<core::snippets::SnippetStore>& snippets_slot() { return slots().snippets; }
StoreSlot<core::usage_insights::UsageInsightsState>& usage_insights_slot() { return slots().usage_insights; }

}  // namespace tavlo::app::hub
