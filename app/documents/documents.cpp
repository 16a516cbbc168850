/*
 * Implements the document library over the shared document store slot: adding copies a picked file
 * into documents/ as an encrypted payload and appends its entry, reading decrypts a payload and
 * returns it as base64, and removal drops the entry before deleting its file. Store changes run
 * inside slot.with, under the store's lock, which yields nothing when the store is not loaded. A
 * save follows each change, and its failure is ignored, so memory can be ahead of disk.
 */
#include "app/documents/documents.h"

#include <algorithm>

#include "app/documents/find_document.h"
#include "app/documents/library.h"
#include "app/hub/store_slots.h"
#include "app/runtime/quit_holds.h"
#include "app/runtime/runtime.h"
#include "app/settings/settings_hooks.h"
#include "core/cloud/image_media_type.h"
#include "core/crypto/base64.h"
#include "core/crypto/lock_set.h"
#include "core/crypto/storage_issues.h"
#include "core/storage/data_dir.h"
#include "core/storage/encrypted_file.h"
#include "core/storage/labels.h"
#include "core/storage/picked_file.h"
#include "core/storage/private_dir.h"
#include "core/text/ascii.h"

namespace tavlo::app::documents {

namespace fs = std::filesystem;
using bridge::Call;
using bridge::Reply;
using core::documents::DocumentEntry;
using core::documents::DocumentKind;
using core::documents::DocumentStore;
using core::documents::TemplateFailure;
using core::json::Json;

namespace {

Json entries_json(const DocumentStore& store) {
  Json list = Json::array();
  for (const auto& e : store.items) list.push_back(e.to_json());
  return list;
}

// The media type of an image: what its bytes show, else what its stored name says of the two
// kinds no signature is checked for, else PNG.
std::string image_media_type(const core::crypto::Bytes& bytes, std::string_view file_name) {
  namespace media = core::cloud::image_media_type;
  // A recognised signature wins over the name; e.g. PNG bytes stored as x.heic still give the
  // sniffed type, not image/heic.
  if (const auto sniffed = media::sniff(std::span<const std::uint8_t>(bytes))) return std::string(media::mime_type(*sniffed));
  const auto dot = file_name.rfind('.');
  // No dot gives an empty extension, which falls through to PNG; the extension is lowered first,
  // so "IMG.HEIC" yields "image/heic".
  const std::string extension = core::text::ascii_lower(dot == std::string_view::npos ? std::string_view() : file_name.substr(dot + 1));
  if (extension == "heic" || extension == "heif") return "image/" + extension;
  return "image/png";
}

}  // namespace

fs::path documents_folder() { return core::storage::data_dir() / "documents"; }

core::Result<DocumentEntry, TemplateFailure> document_add(const std::string& name, const fs::path& path) {
  // The extension must be present, valid UTF-8 and of a known kind before any bytes are read.
  const auto extension = utf8_extension(path);
  if (!extension) return core::Err(TemplateFailure::UnsupportedFileType);
  const auto kind = core::documents::from_extension(*extension);
  if (!kind) return core::Err(TemplateFailure::UnsupportedFileType);

  // The whole file is read into memory before the folder is touched, so a read failure leaves
  // nothing on disk.
  auto content = core::storage::read_picked_file(path);
  if (!content) return core::Err(core::documents::classify_read_failure(content.error()));

  const fs::path folder = documents_folder();
  // The folder is created on every add; its error code is turned into an IoError so it shares the
  // write-failure classification.
  if (const auto ec = core::storage::create_dirs_private(folder))
    return core::Err(core::documents::classify_write_failure(core::storage::IoError::from_errno(ec.value())));

  auto& slot = hub::documents_slot();
  auto added = slot.with([&](DocumentStore& store) -> core::Result<DocumentEntry, TemplateFailure> {
    // The store's next id, stepped past ids already held by files in the folder when the store's
    // label is locked; no id means none is left.
    const auto id = payload_id(store.next_id(), slot.label(), folder,
                               [](std::string_view file) { return core::documents::stored_file_id(file); });
    if (!id) return core::Err(TemplateFailure::Unknown);
    // e.g. id 7 for "Scan.PDF" is stored as "7.pdf" under document_label(7).
    const std::string file_name = std::to_string(*id) + "." + core::text::ascii_lower(*extension);
    const std::string label = core::storage::document_label(*id);
    if (auto written = core::storage::write_private_encrypted_bytes(folder / file_name, label, *content); !written) {
      // No entry will ever name this label, so nothing of it may stay in the issue list.
      core::crypto::clear_storage_issues_for(label);
      return core::Err(core::documents::classify_write_failure(written.error()));
    }
    DocumentEntry entry;
    entry.id = *id;
    entry.name = name;
    entry.file_name = file_name;
    entry.kind = *kind;
    // The entry is appended only after its payload was written, so it names a file that existed
    // when it was added.
    entry.added_ts = runtime::unix_now();
    entry.storage_format = core::recordings::StorageFormat::EncryptedV1;
    store.items.push_back(entry);
    // A failed save is the store writer's storage issue; the document is kept in memory.
    (void)store.save(slot.path());
    return entry;
  });
  if (!added) return core::Err(TemplateFailure::Unknown);  // start-up has not loaded the store
  return std::move(*added);
}

std::optional<std::string> document_bytes(std::uint64_t id) {
  // This first lookup only rejects unknown ids; the lookup below repeats it, so an entry removed
  // in between still ends in nothing.
  if (!find_document(id)) return std::nullopt;
  auto& slot = hub::documents_slot();
  // The file is read without the lock: only its name is looked up under it.
  const auto entry = slot.with([id](DocumentStore& store) -> std::optional<DocumentEntry> {
    const auto it = std::find_if(store.items.begin(), store.items.end(), [id](const DocumentEntry& e) { return e.id == id; });
    return it == store.items.end() ? std::nullopt : std::optional(*it);
  });
  // The outer optional is empty when the store is not loaded, the inner one when no entry has the
  // id.
  if (!entry || !*entry) return std::nullopt;
  const DocumentEntry& e = **entry;
  auto read = core::storage::read_and_maybe_migrate_bytes(
      documents_folder() / e.file_name, core::storage::document_label(id),
      e.storage_format == core::recordings::StorageFormat::EncryptedV1);
  using Kind = core::storage::MigratedRead::Kind;
  if (read.kind == Kind::NotFound || read.kind == Kind::Unavailable) return std::nullopt;
  // A read that decrypted or migrated the payload shows that it is encrypted now, so the entry is
  // marked, and it is saved only when mark_encrypted returns true.
  if (read.kind == Kind::Decrypted || read.kind == Kind::Migrated) {
    (void)slot.with([&](DocumentStore& store) {
      if (store.mark_encrypted(id)) (void)store.save(slot.path());
      return true;
    });
  }
  const std::string base64 = core::crypto::base64_encode(read.bytes);
  if (e.kind == DocumentKind::Pdf) return base64;
  return "data:" + image_media_type(read.bytes, e.file_name) + ";base64," + base64;
}

void register_document_commands(bridge::CommandRegistry& d) {
  d.register_handler("get_documents", [](const Call&) -> Reply {
    // An unloaded store is listed as an empty array, not as an error.
    return hub::documents_slot().with([](DocumentStore& s) { return entries_json(s); }).value_or(Json::array());
  });

  d.register_handler("add_document", [](const Call&) -> Reply {
    // A pool thread: the dialog may wait as long as the user takes.
    try {
      platform::DialogRequest request;
      request.kind = platform::DialogRequest::Kind::OpenFile;
      // The filter's name shows beside the chooser's buttons, in the application's language.
      request.filters = {{hotkey::imp::tr("Documents", "Documentos"), {"pdf", "png", "jpg", "jpeg", "heic", "heif", "webp"}}};
      const auto picked = runtime::ask_dialog(request);
      if (!picked) return cancelled();
      // The hold is taken only after a file is picked and lasts until the handler returns, so the
      // dialog wait is not covered by it.
      const runtime::QuitHold importing;
      // A stem that is empty or not valid UTF-8 names the document "Document".
      auto added = document_add(stem_or(*picked, "Document"), *picked);
      if (!added) return failed(added.error());
      return success(added->to_json());
    } catch (const std::exception&) {
      return failed(TemplateFailure::Unknown);
    }
  });

  d.register_handler("rename_document", [](const Call& call) -> Reply {
    const auto id = call.args.get<std::uint64_t>("id");
    const auto name = call.args.get<std::string>("name");
    auto& slot = hub::documents_slot();
    return Json(slot.with([&](DocumentStore& s) {
                      const auto it = std::find_if(s.items.begin(), s.items.end(), [id](const DocumentEntry& e) { return e.id == id; });
                      // An unknown id or an unloaded store answers false; the save result is
                      // ignored, so true means renamed in memory.
                      if (it == s.items.end()) return false;
                      it->name = name;
                      (void)s.save(slot.path());
                      return true;
                    }).value_or(false));
  });

  d.register_handler("remove_document", [](const Call& call) -> Reply {
    const auto id = call.args.get<std::uint64_t>("id");
    auto& slot = hub::documents_slot();
    const auto removed = slot.with([&](DocumentStore& s) {
                           // remove hands back the removed entry, whose file name is still needed
                           // after the lock is released.
                           auto taken = s.remove(id);
                           // The file goes whatever the save did: the entry is gone from memory.
                           if (taken) (void)s.save(slot.path());
                           return taken;
                         }).value_or(std::nullopt);
    if (!removed) return Json(false);
    const std::string label = core::storage::document_label(id);
    // The label's lock and storage issues are cleared and the file deleted only after the entry
    // has left the store; a failed deletion still answers true.
    core::crypto::unlock_store(label);
    core::crypto::clear_storage_issues_for(label);
    std::error_code ec;
    fs::remove(documents_folder() / removed->file_name, ec);  // already gone is fine
    return Json(true);
  });

  d.register_handler("get_document_bytes", [](const Call& call) -> Reply {
    const auto bytes = document_bytes(call.args.get<std::uint64_t>("id"));
    // A missing entry and an unreadable file both answer null, so the caller cannot tell them
    // apart.
    return bytes ? Json(*bytes) : Json(nullptr);
  });
}

}  // namespace tavlo::app::documents
