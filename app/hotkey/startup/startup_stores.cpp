#include "app/hotkey/startup/startup_stores.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "app/base/crash_report.h"
#include "app/documents/documents.h"
#include "app/documents/library.h"
#include "app/hub/recordings.h"
#include "app/hub/store_slots.h"
#include "app/runtime/runtime.h"
#include "app/templates/templates.h"
#include "core/crypto/lock_set.h"
#include "core/inventory/inventory.h"
#include "core/storage/atomic_write.h"
#include "core/storage/data_dir.h"
#include "core/storage/store_file.h"
#include "core/templates/template_kind.h"

namespace tavlo::app::hotkey::imp {

namespace {

constexpr auto kKeyringPatience = std::chrono::seconds(2);

template <class Store>
void load_into(hub::StoreSlot<Store>& slot) {
  slot.fill(Store::load(slot.path()));
}

// Set once the key is resolved; the announcing thread waits on it.
struct Resolved {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
};

// The payloads of `folder` that the slot's store file does not name, once that file is known
// whole: a locked store, or one whose file did not read as it lies, may still name any of them.
// The names come from the same reading of the file that found it whole. A payload belongs to
// the entry whose file name it is, not to one that has its number: an id freed by a kill is
// given again with another extension, and an entry's file name may carry another number.
template <class Store, class IdOf>
std::size_t remove_orphans_of(hub::StoreSlot<Store>& slot, const std::filesystem::path& folder, IdOf id_of) {
  if (core::crypto::is_locked(slot.label())) return 0;
  const auto stored = core::storage::read_store_whole<Store>(slot.path(), slot.label());
  if (!stored) return 0;
  documents::FileNames named;
  for (const auto& e : stored->items) named.insert(e.file_name);
  return documents::remove_orphan_payloads(folder, slot.path(), named, id_of).size();
}

}  // namespace

void make_data_folder_private() {
  // Earlier installs made both 0755; the recordings are the user's voice.
  for (const auto& [dir, what] : {std::pair{core::storage::data_dir(), "the data folder"},
                                  std::pair{recordings::recordings_folder(), "the recordings folder"}}) {
    const auto ec = core::storage::make_own_dir_private(dir);
    if (ec && ec != std::errc::no_such_file_or_directory)
      runtime::log_line(std::string("[kobu] couldn't make ") + what + " private: " + ec.message());
  }
}

void remove_abandoned_saves() {
  // Models are downloaded to ".part" files, which are resumed, not swept.
  std::size_t removed = 0;
  for (const auto& dir : {core::storage::data_dir(), recordings::recordings_folder(), documents::documents_folder(),
                          templates::templates_folder(), base::crash_report::diagnostics_dir(),
                          base::crash_report::pending_dir()})
    removed += core::storage::remove_abandoned_temporaries(dir).size();
  if (removed > 0)
    runtime::log_line("[kobu] removed " + std::to_string(removed) + " temporary file(s) left by interrupted saves");
}

void remove_orphan_payloads() {
  const std::size_t removed =
      remove_orphans_of(hub::documents_slot(), documents::documents_folder(), &core::documents::stored_file_id) +
      remove_orphans_of(hub::templates_slot(), templates::templates_folder(), &core::templates::stored_file_id);
  if (removed > 0)
    runtime::log_line("[kobu] removed " + std::to_string(removed) + " stored file(s) that no entry names");
}

core::storage::KeyResolution resolve_data_key_at_startup(platform::KeyStore& keys) {
  auto resolved = std::make_shared<Resolved>();
  runtime::spawn([resolved] {
    std::unique_lock lock(resolved->mu);
    if (!resolved->cv.wait_for(lock, kKeyringPatience, [&] { return resolved->done; }))
      runtime::log_line("[kobu] waiting for the desktop keyring (it may be asking for its password)");
  });
  const auto outcome = core::storage::resolve_data_key(keys, core::storage::data_dir(),
                                                      core::inventory::encrypted_data_exists);
  {
    std::lock_guard lock(resolved->mu);
    resolved->done = true;
  }
  resolved->cv.notify_all();
  return outcome;
}

void load_stores(std::uint64_t now_unix) {
  load_into(hub::dictionary_slot());
  load_into(hub::snippets_slot());
  load_into(hub::contacts_slot());
  // The notes alone start from the folder: their legacy single-text file is read as well.
  hub::notes_slot().fill(core::notes::NoteStore::load_at_startup(core::storage::data_dir(), now_unix));
  load_into(hub::documents_slot());
  load_into(hub::templates_slot());
  load_into(hub::usage_insights_slot());
  load_into(hub::stats_slot());
  load_into(hub::tasks_slot());
  load_into(hub::recordings_slot());
  load_into(hub::cloud_history_slot());
}

}  // namespace tavlo::app::hotkey::imp
