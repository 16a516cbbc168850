/*
 * Routes the hub's storage recovery commands to per-store retry and reset routines, looked up by
 * label in a fixed table. retry_storage_issue and reset_store_issue first check the crypto layer's
 * state. A store is persisted again only when it has a retryable write failure, and reset only
 * when it is locked. reset_all_local_data deletes every store file and payload folder, and it
 * removes the encryption key only after a check finds no encrypted data left. Every failure
 * reaches the caller as a rejection carrying its text.
 */
#include "app/shell/commands/storage_recovery.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include "app/settings/settings_store.h"
#include "app/hub/recordings.h"
#include "app/hub/snippets.h"
#include "app/hub/stats.h"
#include "app/hub/store_slots.h"
#include "app/hub/tasks.h"
#include "app/runtime/runtime.h"
#include "core/crypto/lock_set.h"
#include "core/crypto/storage_issues.h"
#include "core/documents/document_store.h"
#include "core/inventory/inventory.h"
#include "core/templates/template_kind.h"
#include "core/storage/data_dir.h"
#include "core/storage/key_resolution.h"
#include "core/storage/labels.h"

namespace tavlo::app::shell {

namespace fs = std::filesystem;
using bridge::Call;
using bridge::Reply;
using core::json::Json;
using core::storage::IoError;
using core::storage::IoStatus;

namespace {

// Converts a storage status into the bridge's status, keeping only the error text.
core::Status as_status(const IoStatus& st) {
  if (st) return {};
  return core::Err(st.error().text());
}

// Deletes the payload files of `folder` that `label_of` names (nothing for other files) and
// unlocks and clears each deleted file's label. Every file is tried; the first failure (the
// listing, an entry, a deletion) is returned and recorded against `store`. A missing folder
// holds nothing.
template <class LabelOf>
IoStatus delete_payload_files(std::string_view store, const fs::path& folder, LabelOf label_of) {
  std::optional<IoError> first;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // Any other error while opening the folder becomes the first failure, and the loop is skipped.
  if (ec && ec.value() != ENOENT) first = IoError::from_errno(ec.value());
  if (!ec) {
    // increment reports its failure through ec. The loop then stops, and that error counts only if
    // no earlier unlink failed.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const std::string name = it->path().filename().string();
      const std::optional<std::string> label = label_of(name);
      // Files that label_of does not recognise are left in place.
      if (!label) continue;
      if (::unlink(it->path().c_str()) != 0) {
        // A failed unlink leaves that file's label locked and its issues recorded, and the loop
        // moves on to the next file.
        if (!first) first = IoError::from_errno(errno);
        continue;
      }
      // Unlock and clear happen only after the file is gone, so a label is never cleared while its
      // file is still on disk.
      core::crypto::unlock_store(*label);
      core::crypto::clear_storage_issues_for(*label);
    }
    if (ec && !first) first = IoError::from_errno(ec.value());
  }
  if (!first) return {};
  // Only the first failure's text is kept. It is prefixed and recorded against the whole store,
  // such as "documents".
  const std::string text = "reset cleanup failed: " + first->text();
  core::crypto::record_storage_issue(store, text);
  return core::Err(IoError::other(text));
}

IoStatus delete_documents() {
  return delete_payload_files("documents", core::storage::data_dir() / "documents",
                              [](std::string_view name) -> std::optional<std::string> {
                                const auto id = core::documents::stored_file_id(name);
                                if (!id) return std::nullopt;
                                return core::storage::document_label(*id);
                              });
}

IoStatus delete_templates() {
  return delete_payload_files("templates", core::storage::data_dir() / "templates",
                              [](std::string_view name) -> std::optional<std::string> {
                                const auto id = core::templates::stored_file_id(name);
                                if (!id) return std::nullopt;
                                return core::storage::template_label(*id);
                              });
}

// Retry and reset per store label; nothing for a label that is no store.
struct StoreRoutines {
  std::string_view label;
  core::Status (*retry)();
  core::Status (*reset)();
};

// These templates adapt a slot accessor, given as a template argument, to the plain function
// pointers the table needs. Slot() must return something whose persist() and reset() give an
// IoStatus.
template <auto Slot>
core::Status persist_slot() {
  return as_status(Slot().persist());
}
template <auto Slot>
core::Status reset_slot() {
  return as_status(Slot().reset());
}

// Each label appears once. Documents and templates reset through their slot with the payload
// deleter, so their files and labels go too. The recordings routines already return a core::Status
// and need no conversion.
const StoreRoutines kRoutines[] = {
    {"notes", persist_slot<hub::notes_slot>, reset_slot<hub::notes_slot>},
    {"tasks", [] { return as_status(tasks::persist_store()); }, [] { return as_status(tasks::reset_store()); }},
    {"stats", [] { return as_status(stats::persist_store()); }, [] { return as_status(stats::reset_store()); }},
    {"contacts", persist_slot<hub::contacts_slot>, reset_slot<hub::contacts_slot>},
    {"snippets", [] { return as_status(snippets::persist_store()); },
     [] { return as_status(snippets::reset_store()); }},
    {"settings", [] { return as_status(hotkey::imp::persist_settings()); },
     [] { return as_status(hotkey::imp::reset_settings()); }},
    {"documents", persist_slot<hub::documents_slot>,
     [] { return as_status(hub::documents_slot().reset(delete_documents)); }},
    {"templates", persist_slot<hub::templates_slot>,
     [] { return as_status(hub::templates_slot().reset(delete_templates)); }},
    {"dictionary", persist_slot<hub::dictionary_slot>, reset_slot<hub::dictionary_slot>},
    {"recordings", [] { return recordings::persist_store(); }, [] { return recordings::reset_store(); }},
    {"cloud_history", persist_slot<hub::cloud_history_slot>, reset_slot<hub::cloud_history_slot>},
    {"usage_insights", persist_slot<hub::usage_insights_slot>, reset_slot<hub::usage_insights_slot>},
};

// A linear search over the table, giving nullptr for any unknown label.
const StoreRoutines* routines_of(std::string_view label) {
  for (const auto& r : kRoutines)
    if (r.label == label) return &r;
  return nullptr;
}

Reply to_reply(const core::Status& st) {
  // A failed status rejects with its text, and success answers null.
  if (!st) return bridge::reject(st.error());
  return Json(nullptr);
}

}  // namespace

core::Status retry_storage_issue(std::string_view label) {
  // The issue check runs before the lookup, so an unknown label without an issue is refused as
  // having no retryable failure, not as "cannot be retried".
  if (!core::crypto::has_retryable_write_issue(label))
    return core::Err(std::string(label) + " has no retryable write failure");
  const auto* routines = routines_of(label);
  if (!routines) return core::Err(std::string(label) + " cannot be retried");
  return routines->retry();
}

core::Status reset_store_issue(std::string_view label) {
  // Reset is refused for any store that is not locked, before its routines are even looked up.
  if (!core::crypto::is_locked(label)) return core::Err(std::string(label) + " is not locked");
  const auto* routines = routines_of(label);
  if (!routines) return core::Err(std::string(label) + " cannot be reset");
  return routines->reset();
}

core::Status reset_all_local_data() {
  // Runs only while a keychain issue is recorded; without one, nothing is deleted.
  bool keychain_issue = false;
  for (const auto& issue : core::crypto::storage_issues())
    if (issue.label == core::storage::kKeychainLabel) keychain_issue = true;
  if (!keychain_issue) return core::Err("no active keychain issue to reset");

  const fs::path data = core::storage::data_dir();
  // Unlink errors are ignored here, because the encrypted_data_exists check below decides whether
  // enough was removed.
  for (const auto& file : core::inventory::store_files(data)) (void)::unlink(file.c_str());
  for (const char* folder : {"documents", "templates", "recordings"}) {
    std::error_code ec;
    // remove_all errors are ignored for the same reason.
    fs::remove_all(data / folder, ec);
  }

  // The key goes only once nothing that needs it is left.
  auto left = core::inventory::encrypted_data_exists(data);
  // A failed check, or any data still found, aborts the reset before the key is touched.
  if (!left) return core::Err(left.error().text());
  if (*left) return core::Err("some local data could not be removed");

  const auto keys = runtime::current().services().key_store;
  // The data is already gone when this fails, so the key stays in place with no data left to open.
  if (!keys) return core::Err("no secret store is available");
  if (auto deleted = keys->delete_secret(core::storage::kKeyService, core::storage::kKeyAccount); !deleted)
    return core::Err(deleted.error().message);
  return {};
}

void register_storage_recovery_commands(bridge::CommandRegistry& registry) {
  // Each handler takes the label from the "store" argument and turns the resulting status into a
  // rejection or null.
  registry.register_handler("retry_storage_issue", [](const Call& call) -> Reply {
    return to_reply(retry_storage_issue(call.args.get<std::string>("store")));
  });
  registry.register_handler("reset_storage_issue", [](const Call& call) -> Reply {
    return to_reply(reset_store_issue(call.args.get<std::string>("store")));
  });
  registry.register_handler("reset_all_local_data",
                            [](const Call&) -> Reply { return to_reply(reset_all_local_data()); });
}

}  // namespace tavlo::app::shell
