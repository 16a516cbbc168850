// The recordings' shared state (hooks, file locks, the two id sets) and what reads, encrypts,
// lists, removes and exports a finished recording.
#include <cerrno>
#include <fstream>
#include <map>
#include <set>
#include <utility>

#include "app/hub/recordings.h"
#include "app/hub/store_slots.h"
#include "app/runtime/runtime.h"
#include "core/crypto/lock_set.h"
#include "core/crypto/storage_issues.h"
#include "core/storage/data_dir.h"
#include "core/storage/encrypted_file.h"
#include "core/storage/atomic_write.h"
#include "app/settings/settings_hooks.h"
#include "core/storage/labels.h"
#include "core/text/unicode.h"

namespace tavlo::app::recordings {

namespace fs = std::filesystem;
using core::json::Json;
using core::recordings::RecordingItem;
using core::recordings::RecordingStore;
using core::recordings::StorageFormat;

namespace {

// A set of recording ids behind a lock of its own.
class IdSet {
 public:
  void insert(std::uint64_t id) {
    std::lock_guard lock(mu_);
    ids_.insert(id);
  }
  bool contains(std::uint64_t id) {
    std::lock_guard lock(mu_);
    return ids_.contains(id);
  }
  void erase(std::uint64_t id) {
    std::lock_guard lock(mu_);
    ids_.erase(id);
  }
  void clear() {
    std::lock_guard lock(mu_);
    ids_.clear();
  }

 private:
  std::mutex mu_;
  std::set<std::uint64_t> ids_;
};

// Shared by every recordings function through shared(): the hooks, one mutex per payload label,
// the ids whose index entry failed to save, and the ids whose encryption is put off.
struct Shared {
  std::mutex hooks_mu;
  RecordingHooks hooks;

  std::mutex locks_mu;
  // std::less<> lets find take a string_view without building a string. Nothing in this file
  // removes entries, so a label keeps the same mutex.
  std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> locks;

  IdSet unsaved;
  IdSet deferred;
};

Shared& shared() { return *runtime::part<Shared>(); }

// A hook is set only while it is still empty and the given one is not: the first caller to supply
// each hook wins, and an empty hook never clears one already set.
template <class F>
void take_once(F& mine, F given) {
  if (!mine && given) mine = std::move(given);
}

// Returns a copy, so nothing refers into the store after the slot is left; nullopt both when the
// store is not loaded and when no item has the id.
std::optional<RecordingItem> find_item(std::uint64_t id) {
  return hub::recordings_slot()
      .with([&](RecordingStore& s) -> std::optional<RecordingItem> {
        for (const auto& item : s.items)
          if (item.id == id) return item;
        return std::nullopt;
      })
      .value_or(std::nullopt);
}

}  // namespace

void set_hooks(RecordingHooks given) {
  auto& s = shared();
  std::lock_guard lock(s.hooks_mu);
  take_once(s.hooks.max_age, std::move(given.max_age));
  take_once(s.hooks.transcription_enabled, std::move(given.transcription_enabled));
  take_once(s.hooks.transcript_ready, std::move(given.transcript_ready));
}

// Returns a copy taken under the lock, so callers run the hooks without holding hooks_mu.
RecordingHooks hooks() {
  auto& s = shared();
  std::lock_guard lock(s.hooks_mu);
  return s.hooks;
}

// Without a max_age hook there is no age limit.
std::optional<std::uint64_t> max_age() {
  const auto h = hooks();
  return h.max_age ? h.max_age() : std::nullopt;
}

fs::path recordings_folder() { return core::storage::data_dir() / "recordings"; }

std::string payload_label(std::string_view file_name) { return core::storage::recording_label(file_name); }

// The mutex is made on the first request for a label, and callers lock it themselves. Example:
// removing and encrypting the same file name get the same mutex, so one waits for the other.
std::shared_ptr<std::mutex> file_lock(std::string_view label) {
  auto& s = shared();
  std::lock_guard lock(s.locks_mu);
  auto it = s.locks.find(label);
  if (it == s.locks.end()) it = s.locks.emplace(std::string(label), std::make_shared<std::mutex>()).first;
  return it->second;
}

void add_unsaved_id(std::uint64_t id) { shared().unsaved.insert(id); }
bool is_unsaved_id(std::uint64_t id) { return shared().unsaved.contains(id); }
void add_deferred_encryption(std::uint64_t id) { shared().deferred.insert(id); }
bool is_deferred_encryption(std::uint64_t id) { return shared().deferred.contains(id); }
void clear_deferred_encryption(std::uint64_t id) { shared().deferred.erase(id); }

// A successful save writes every item, so all unsaved ids are cleared at once.
bool save_store(const RecordingStore& store) {
  if (!store.save(hub::recordings_slot().path())) return false;
  shared().unsaved.clear();
  return true;
}

// saved tells whether the index write worked. An item comes back even when it failed, and its id
// is then marked unsaved so that its file is read as plaintext.
std::optional<RecordingItem> list_finished_recording(std::uint64_t created_ts, std::uint32_t duration_secs,
                                                     const std::string& file_name, bool& saved) {
  auto& slot = hub::recordings_slot();
  saved = false;
  return slot.with([&](RecordingStore& store) -> std::optional<RecordingItem> {
               // Checked before add, so a store with no ids left is never changed.
               if (!store.next_id()) {
                 core::crypto::record_storage_issue(
                     slot.label(), "couldn't persist completed recording metadata: no recording id is left");
                 return std::nullopt;
               }
               RecordingItem& added = store.add(created_ts, duration_secs);
               added.file_name = file_name;
               // added refers into the store, so a copy is taken to return out of the slot.
               RecordingItem copy = added;
               saved = save_store(store);
               if (!saved) {
                 core::crypto::record_storage_issue(slot.label(), "couldn't persist completed recording metadata");
                 add_unsaved_id(copy.id);
               }
               return copy;
             })
      .value_or(std::nullopt);
}

// Three outcomes: store not loaded (the slot's not-initialized text), failed save, or success.
core::Status persist_store() {
  auto& slot = hub::recordings_slot();
  const auto saved = slot.with([](RecordingStore& s) { return save_store(s); });
  if (!saved) return core::Err(slot.not_initialized_text());
  if (!*saved) return core::Err("recordings save failed");
  return {};
}

std::optional<fs::path> recording_file_path(std::uint64_t id) {
  const auto item = find_item(id);
  if (!item) return std::nullopt;
  return recordings_folder() / item->file_name;
}

// Saves only when mark_encrypted reports a change; a failed save is ignored here. The lambda
// returns true only so that with has a value to give.
void mark_file_encrypted(std::uint64_t id) {
  hub::recordings_slot().with([&](RecordingStore& s) {
    if (s.mark_encrypted(id)) (void)save_store(s);
    return true;
  });
}

bool encrypt_recording_file(std::uint64_t id, std::string_view file_name, bool clear_deferred) {
  const fs::path path = recordings_folder() / std::string(file_name);
  const std::string label = payload_label(file_name);
  bool encrypted = false;
  {
    // Read and encrypted write share the file's lock, so a removal, export or expiry of the same
    // file waits for them.
    const auto mu = file_lock(label);
    std::lock_guard lock(*mu);
    auto bytes = core::storage::read_file(path);
    if (!bytes) {
      // A missing file is not reported as an issue; any other read error is recorded under the
      // payload label.
      if (bytes.error().os_error() != ENOENT)
        core::crypto::record_storage_issue(label,
                                           "couldn't read completed recording for encryption: " + bytes.error().text());
    } else {
      encrypted = static_cast<bool>(core::storage::write_private_encrypted_bytes(path, label, *bytes));
    }
    // The deferred mark is cleared whether or not the encryption worked.
    if (clear_deferred) clear_deferred_encryption(id);
  }
  // The index is updated after the file lock is released, so the file lock and the slot are not
  // held together here.
  if (encrypted) mark_file_encrypted(id);
  return encrypted;
}

std::optional<core::crypto::Bytes> recording_bytes(std::uint64_t id) {
  const auto item = find_item(id);
  if (!item) return std::nullopt;
  const fs::path path = recordings_folder() / item->file_name;
  const std::string label = payload_label(item->file_name);
  // Each set is asked on its own, before the file's lock.
  const bool keep_plain = is_unsaved_id(id) || is_deferred_encryption(id);
  const auto mu = file_lock(label);
  // An unsaved or deferred item is still plaintext on disk, so its bytes are read raw, with no
  // decryption or migration.
  if (keep_plain) {
    std::lock_guard lock(*mu);
    auto bytes = core::storage::read_file(path);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
  }
  core::storage::MigratedRead read;
  {
    std::lock_guard lock(*mu);
    // The read may also migrate the file on disk, and the lock covers both steps.
    read = core::storage::read_and_maybe_migrate_bytes(path, label,
                                                       core::recordings::must_be_encrypted(item->storage_format));
  }
  using Kind = core::storage::MigratedRead::Kind;
  switch (read.kind) {
    case Kind::NotFound:
    case Kind::Unavailable: return std::nullopt;
    case Kind::Plaintext: return std::move(read.bytes);
    case Kind::Decrypted:
    // Both kinds leave the file encrypted on disk, so the index is marked encrypted, outside the
    // file lock.
    case Kind::Migrated: mark_file_encrypted(id); return std::move(read.bytes);
  }
  return std::nullopt;
}

Json list_recordings() {
  // The age setting is read once, and each item's reply form is built from it.
  const auto age = max_age();
  Json out = Json::array();
  const auto items = hub::recordings_slot().with([](RecordingStore& s) { return s.items; });
  if (!items) return out;
  for (const auto& item : *items) out.push_back(item.to_reply_json(age));
  return out;
}

bool remove_recording(std::uint64_t id) {
  auto& slot = hub::recordings_slot();
  const std::string store_label(slot.label());
  // Removal and save happen together in the slot. A failed save puts the item back and replaces
  // the writer's issue, so the file stays.
  const auto removed = slot.with([&](RecordingStore& s) -> std::optional<RecordingItem> {
                         auto item = s.remove(id);
                         if (!item) return std::nullopt;
                         if (save_store(s)) return item;
                         s.restore(std::move(*item));
                         core::crypto::clear_write_issues_for(store_label);
                         core::crypto::record_storage_issue(store_label,
                                                            "couldn't persist recording removal — deletion aborted");
                         return std::nullopt;
                       }).value_or(std::nullopt);
  if (!removed) return false;
  // The file is deleted only once the saved index no longer names it.
  const std::string label = payload_label(removed->file_name);
  {
    const auto mu = file_lock(label);
    std::lock_guard lock(*mu);
    std::error_code ec;
    fs::remove(recordings_folder() / removed->file_name, ec);  // already gone is fine
  }
  core::crypto::unlock_store(label);
  core::crypto::clear_storage_issues_for(label);
  return true;
}

bool export_recording(std::uint64_t id) {
  const auto path = recording_file_path(id);
  if (!path) return false;
  // A name that is not valid UTF-8 cannot be proposed as typed text.
  std::string proposed = path->filename().string();
  if (!core::text::is_valid_utf8(proposed)) proposed = "recording.wav";
  // recording_bytes returns decrypted bytes, so the exported file holds plain audio; the bytes are
  // read before the dialog opens.
  auto bytes = recording_bytes(id);
  if (!bytes) return false;
  platform::DialogRequest request;
  request.kind = platform::DialogRequest::Kind::SaveFile;
  request.title = hotkey::imp::tr("Export Recording", "Exportar grabación");
  request.default_name = proposed;
  const auto target = runtime::ask_dialog(request);
  // A cancelled dialog gives false and writes nothing.
  if (!target) return false;
  // Beside the target and renamed over it: a failed write leaves an earlier file whole.
  return static_cast<bool>(core::storage::replace_file(*target, *bytes));
}

}  // namespace tavlo::app::recordings
