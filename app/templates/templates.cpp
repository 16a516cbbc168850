// The template library: import, typed text, list, rename, remove, and the reading back of a
// stored template.
#include "app/templates/templates.h"

#include <algorithm>

#include "app/documents/library.h"
#include "app/hub/store_slots.h"
#include "app/runtime/runtime.h"
#include "core/crypto/lock_set.h"
#include "core/crypto/storage_issues.h"
#include "core/storage/data_dir.h"
#include "core/storage/encrypted_file.h"
#include "core/storage/labels.h"
#include "core/storage/picked_file.h"
#include "core/storage/private_dir.h"
#include "core/templates/discovery.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"

namespace tavlo::app::templates {

namespace fs = std::filesystem;
using core::documents::TemplateFailure;
using core::templates::TemplateEntry;
using core::templates::TemplateKind;
using core::templates::TemplateStore;

namespace {

using Added = core::Result<TemplateEntry, TemplateFailure>;

// Steps shared by both ways of adding once the content is known good: the folder, the payload
// under the next free id, the entry, the save.
Added store_template(const std::string& name, const std::string& original_file_name, TemplateKind kind,
                     std::string_view extension, const core::crypto::Bytes& content, std::vector<std::string> variables) {
  // The folder is made private before any id is taken; a failure to create it is reported through
  // the same failure kinds as a failed write.
  const fs::path folder = templates_folder();
  if (const auto ec = core::storage::create_dirs_private(folder))
    return core::Err(core::documents::classify_write_failure(core::storage::IoError::from_errno(ec.value())));
  auto& slot = hub::templates_slot();
  auto added = slot.with([&](TemplateStore& store) -> Added {
    // TemplateStore::next_id stays at the maximum rather than wrap: an id in use is no new id.
    std::optional<std::uint64_t> next = store.next_id();
    // An id the list already holds is passed on as nothing instead.
    if (store.contains(*next)) next.reset();
    // Stored files are named <id>.<extension>, e.g. id 7 with docx gives 7.docx under
    // template_label(7); the parser gives payload_id the id of each stored file name.
    const auto id = documents::payload_id(next, slot.label(), folder,
                                          [](std::string_view file) { return core::templates::stored_file_id(file); });
    if (!id) return core::Err(TemplateFailure::Unknown);
    const std::string file_name = std::to_string(*id) + "." + std::string(extension);
    const std::string label = core::storage::template_label(*id);
    if (auto written = core::storage::write_private_encrypted_bytes(folder / file_name, label, content); !written) {
      // A template that was never stored leaves no storage issue under its label; the caller
      // learns of the failure through the returned kind.
      core::crypto::clear_storage_issues_for(label);
      return core::Err(core::documents::classify_write_failure(written.error()));
    }
    TemplateEntry entry;
    entry.id = *id;
    entry.name = name;
    entry.file_name = file_name;
    entry.original_file_name = original_file_name;
    entry.kind = kind;
    entry.variables = std::move(variables);
    entry.added_ts = runtime::unix_now();
    // New payloads are always written encrypted, so read_template_bytes treats this entry as
    // encrypted from the start.
    entry.storage_format = core::recordings::StorageFormat::EncryptedV1;
    store.items.push_back(entry);
    (void)store.save(slot.path());  // a failure is the store writer's storage issue
    return entry;
  });
  // When `with` yields nothing, the result becomes Unknown; a failure from inside the lambda is
  // returned as it is.
  if (!added) return core::Err(TemplateFailure::Unknown);
  return std::move(*added);
}

// A view over the bytes, valid only while they live; read_template_bytes copies it into a string
// before its read goes away.
std::string_view as_text(const core::crypto::Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

fs::path templates_folder() { return core::storage::data_dir() / "templates"; }

// A copy is returned, so the caller keeps nothing that points into the store.
std::optional<TemplateEntry> template_get(std::uint64_t id) {
  return hub::templates_slot()
      .with([id](TemplateStore& store) -> std::optional<TemplateEntry> {
        const auto it = std::find_if(store.items.begin(), store.items.end(), [id](const TemplateEntry& e) { return e.id == id; });
        return it == store.items.end() ? std::nullopt : std::optional(*it);
      })
      .value_or(std::nullopt);
}

Added template_add(const std::string& name, const fs::path& path) {
  // An extension that is not UTF-8, or that names no template kind, is refused before the file is
  // read.
  const auto extension = documents::utf8_extension(path);
  if (!extension) return core::Err(TemplateFailure::UnsupportedFileType);
  const auto kind = core::templates::from_extension(*extension);
  if (!kind) return core::Err(TemplateFailure::UnsupportedFileType);
  const std::string original = path.filename().string();
  // The original file name goes into the entry, so it must be non-empty, valid UTF-8; a path with
  // no file name part is refused here.
  if (original.empty() || !core::text::is_valid_utf8(original)) return core::Err(TemplateFailure::Unknown);
  auto content = core::storage::read_picked_file(path);
  if (!content) return core::Err(core::documents::classify_read_failure(content.error()));
  // Variables are found before anything is stored, so a file that cannot be parsed leaves neither
  // a payload nor an entry behind.
  auto variables = core::templates::discover_variables(as_text(*content), *kind);
  if (!variables) return core::Err(TemplateFailure::TemplateUnparseable);
  // The extension is lowered for the stored name, e.g. DOCX becomes docx in <id>.docx.
  return store_template(name, original, *kind, core::text::ascii_lower(*extension), *content, std::move(*variables));
}

Added template_add_text(const std::string& name, const std::string& content) {
  auto variables = core::templates::discover_variables(content, TemplateKind::Text);
  if (!variables) return core::Err(TemplateFailure::TemplateUnparseable);
  const core::crypto::Bytes bytes(content.begin(), content.end());
  // Typed text has no file, so its original name is made from the name, e.g. Memo gives Memo.txt.
  return store_template(name, name + ".txt", TemplateKind::Text, "txt", bytes, std::move(*variables));
}

std::optional<std::string> read_template_bytes(const TemplateEntry& entry) {
  const std::uint64_t id = entry.id;
  // The last argument passes on the entry's own record of being encrypted.
  auto read = core::storage::read_and_maybe_migrate_bytes(
      templates_folder() / entry.file_name, core::storage::template_label(id),
      entry.storage_format == core::recordings::StorageFormat::EncryptedV1);
  using Kind = core::storage::MigratedRead::Kind;
  if (read.kind == Kind::NotFound || read.kind == Kind::Unavailable) return std::nullopt;
  // A Decrypted or Migrated read marks the entry encrypted, and the list is saved only when that
  // mark changed; any other kind returns its bytes without touching the entry.
  if (read.kind == Kind::Decrypted || read.kind == Kind::Migrated) {
    auto& slot = hub::templates_slot();
    (void)slot.with([&](TemplateStore& store) {
      if (store.mark_encrypted(id)) (void)store.save(slot.path());
      return true;
    });
  }
  return std::string(as_text(read.bytes));
}

}  // namespace tavlo::app::templates
