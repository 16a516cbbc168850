// Giving up a recordings index that no key opens: every recording file goes, then an empty
// index is written. Never while a recording runs, and never a file that is not a recording's.
#include <cerrno>
#include <optional>

#include "app/hub/recordings.h"
#include "app/hub/store_slots.h"
#include "core/crypto/lock_set.h"
#include "core/crypto/storage_issues.h"
#include "core/storage/io_error.h"

namespace tavlo::app::recordings {

namespace fs = std::filesystem;

namespace {

// Deletes every recording file of the folder; the first error (listing, entry, deletion),
// after trying them all. A missing folder holds nothing.
std::optional<std::string> delete_recording_files(std::string_view store_label) {
  std::optional<std::string> first;
  std::error_code ec;
  fs::directory_iterator it(recordings_folder(), ec);
  if (ec) {
    if (ec.value() == ENOENT) return std::nullopt;
    first = core::storage::IoError::from_errno(ec.value()).text();
  } else {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const std::string name = it->path().filename().string();
      if (!core::recordings::is_recording_file_name(name)) continue;
      const std::string label = payload_label(name);
      bool deleted = false;
      {
        const auto mu = file_lock(label);
        std::lock_guard lock(*mu);
        std::error_code rm;
        deleted = fs::remove(it->path(), rm) && !rm;
        if (rm && !first) first = core::storage::IoError::from_errno(rm.value()).text();
      }
      if (deleted) {
        core::crypto::unlock_store(label);
        core::crypto::clear_storage_issues_for(label);
      }
    }
    if (ec && !first) first = core::storage::IoError::from_errno(ec.value()).text();
  }
  if (first) core::crypto::record_storage_issue(store_label, "reset cleanup failed: " + *first);
  return first;
}

}  // namespace

core::Status reset_store() {
  std::lock_guard control(control_lock());
  if (live_status().active) return core::Err("a recording is currently active — stop it before resetting");
  auto& slot = hub::recordings_slot();
  const std::string label(slot.label());
  if (!core::crypto::is_locked(label)) return core::Err(label + " is not locked");
  if (auto failed = delete_recording_files(label)) return core::Err(*failed);
  // The slot's reset writes the empty index, and only then drops the old one from memory.
  if (auto reset = slot.reset(); !reset) return core::Err(reset.error().text());
  return {};
}

}  // namespace tavlo::app::recordings
