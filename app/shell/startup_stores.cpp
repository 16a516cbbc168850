#include "app/shell/startup_stores.h"

#include <string>

#include "app/base/crash_report.h"
#include "app/hub/store_slots.h"
#include "app/runtime/runtime.h"
#include "core/storage/atomic_write.h"
#include "core/storage/data_dir.h"
#include "core/storage/key_resolution.h"

namespace tavlo::app::shell {

namespace {

template <class Store>
void load_into(hub::StoreSlot<Store>& slot) {
  slot.fill(Store::load(slot.path()));
}

// A save cut short by a crash or a kill leaves its temporary file beside the target, and
// nothing else would ever remove it. The folders are those the atomic writes land in: the
// stores and settings in the data folder, the installation id and the crash reports under
// diagnostics (models are downloaded to ".part" files, which are resumed, not swept).
void remove_abandoned_temporaries(const std::filesystem::path& folder) {
  std::size_t removed = 0;
  for (const auto& dir : {folder, base::crash_report::diagnostics_dir(), base::crash_report::pending_dir()})
    removed += core::storage::remove_abandoned_temporaries(dir).size();
  if (removed > 0)
    runtime::log_line("[kobu] removed " + std::to_string(removed) +
                      " temporary file(s) left by interrupted saves");
}

}  // namespace

void resolve_key_and_load_stores(platform::KeyStore& keys, std::uint64_t now_unix) {
  const auto folder = core::storage::data_dir();
  remove_abandoned_temporaries(folder);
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
