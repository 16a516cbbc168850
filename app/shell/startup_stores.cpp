#include "app/shell/startup_stores.h"

#include "app/hub/store_slots.h"
#include "core/storage/data_dir.h"
#include "core/storage/key_resolution.h"

namespace tavlo::app::shell {

void resolve_key_and_load_stores(platform::KeyStore& keys, std::uint64_t now_unix) {
  const auto folder = core::storage::data_dir();
  core::storage::resolve_data_key(keys, folder);
  hub::notes_slot().fill(core::notes::NoteStore::load_at_startup(folder, now_unix));
  hub::stats_slot().fill(core::stats::StatsStore::load(hub::store_path("stats.json")));
  hub::tasks_slot().fill(core::tasks::TaskStore::load(hub::store_path("todos.json")));
  hub::recordings_slot().fill(core::recordings::RecordingStore::load(hub::store_path("recordings.json")));
  hub::documents_slot().fill(core::documents::DocumentStore::load(hub::store_path("documents.json")));
  hub::cloud_history_slot().fill(core::cloud_history::CloudHistoryStore::load(hub::store_path("cloud_history.json")));
}

}  // namespace tavlo::app::shell
