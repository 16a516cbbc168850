#include "app/hotkey/startup/startup_stores.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "app/base/crash_report.h"
#include "app/hub/recordings.h"
#include "app/hub/store_slots.h"
#include "app/runtime/runtime.h"
#include "core/inventory/inventory.h"
#include "core/storage/atomic_write.h"
#include "core/storage/data_dir.h"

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
  for (const auto& dir : {core::storage::data_dir(), recordings::recordings_folder(),
                          base::crash_report::diagnostics_dir(), base::crash_report::pending_dir()})
    removed += core::storage::remove_abandoned_temporaries(dir).size();
  if (removed > 0)
    runtime::log_line("[kobu] removed " + std::to_string(removed) + " temporary file(s) left by interrupted saves");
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
