#include "app/shell/startup_stores.h"

#include "app/hub/store_slots.h"
#include "core/storage/data_dir.h"
#include "core/storage/key_resolution.h"

namespace tavlo::app::shell {

namespace {

template <class Store>
void load_into(hub::StoreSlot<Store>& slot) {
  slot.fill(Store::load(slot.path()));
}

}  // namespace

void resolve_key_and_load_stores(platform::KeyStore& keys, std::uint64_t now_unix) {
  const auto folder = core::storage::data_dir();
  core::storage::resolve_data_key(keys, folder);
  // The notes alone start from the folder: their legacy single-text file is read as well.
  hub::notes_slot().fill(core::notes::NoteStore::load_at_startup(folder, now_unix));
  load_into(hub::stats_slot());
  load_into(hub::tasks_slot());
  load_into(hub::recordings_slot());
  load_into(hub::documents_slot());
  load_into(hub::cloud_history_slot());
  load_into(hub::contacts_slot());
  load_into(hub::dictionary_slot());
  load_into(hub::snippets_slot());
}

}  // namespace tavlo::app::shell
