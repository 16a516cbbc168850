/*
 * Implements the document index. It maps file extensions to kinds, reads a stored file's id from
 * its name, turns entries and the store to and from JSON, and loads and saves through the shared
 * store-file helpers. Lookups, marking and removal search `items` in order, so with duplicate ids
 * the first matching entry is the one found, changed or taken. `find` compares names after
 * `contacts::normalize_name`, then repeats the comparison with white space removed by
 * `strip_whitespace`.
 */
#include "core/documents/document_store.h"

#include <algorithm>

#include "core/contacts/contact_store.h"
#include "core/next_id.h"
#include "core/saturating.h"
#include "core/storage/numbered_file.h"
#include "core/storage/store_file.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"

namespace tavlo::core::documents {

std::optional<DocumentKind> from_extension(std::string_view extension) {
  if (extension.empty()) return std::nullopt;
  if (text::eq_ignore_ascii_case(extension, "pdf")) return DocumentKind::Pdf;
  // Image extensions are tried with the same case-blind comparison as pdf, so "JPG" or "Heic" give
  // Image.
  for (std::string_view image : {"png", "jpg", "jpeg", "heic", "heif", "webp"})
    if (text::eq_ignore_ascii_case(extension, image)) return DocumentKind::Image;
  return std::nullopt;
}

std::optional<std::uint64_t> stored_file_id(std::string_view file_name) {
  // Parsing the id is left to `storage::numbered_file_id`; this lambda only decides which
  // extensions count, by asking `from_extension`, so an extension it rejects leaves the name with
  // no id.
  return storage::numbered_file_id(file_name, [](std::string_view extension) { return from_extension(extension).has_value(); });
}

// This tests the whole file name, not just its extension, so a picked "report.pdf" without a
// numeric id fails.
bool is_supported_extension(std::string_view file_name) { return stored_file_id(file_name).has_value(); }

DocumentEntry DocumentEntry::from_json(const json::ObjectReader& r) {
  DocumentEntry e;
  // The first five keys are required, so an entry missing any of them fails to read as
  // `r.required` reports; only `storage_format` falls back, to Legacy, when the key is absent.
  e.id = r.required<std::uint64_t>("id");
  e.name = r.required<std::string>("name");
  e.file_name = r.required<std::string>("file_name");
  e.kind = r.required<DocumentKind>("kind");
  e.added_ts = r.required<std::uint64_t>("added_ts");
  e.storage_format = r.defaulted<StorageFormat>("storage_format", StorageFormat::Legacy);
  return e;
}

json::Json DocumentEntry::to_json() const {
  json::Json j = json::Json::object();
  j["id"] = id;
  j["name"] = name;
  j["file_name"] = file_name;
  // The kind is written by name ("pdf" or "image", from `EnumNames`), not as a number.
  j["kind"] = json::to_json(kind);
  j["added_ts"] = added_ts;
  j["storage_format"] = json::to_json(storage_format);
  return j;
}

DocumentStore DocumentStore::from_json(const json::ObjectReader& r) {
  DocumentStore s;
  // Every key is defaulted, so a missing key gives an empty list or a zero count instead of a
  // failure; a missing `open_log` leaves the log empty even when `lifetime_opened` is not zero.
  s.items = r.defaulted<std::vector<DocumentEntry>>("items", {});
  s.lifetime_opened = r.defaulted<std::uint64_t>("lifetime_opened", 0);
  s.open_log = r.defaulted<std::vector<std::uint64_t>>("open_log", {});
  return s;
}

json::Json DocumentStore::to_json() const {
  json::Json list = json::Json::array();
  for (const auto& e : items) list.push_back(e.to_json());
  json::Json j = json::Json::object();
  j["items"] = std::move(list);
  j["lifetime_opened"] = lifetime_opened;
  j["open_log"] = open_log;
  return j;
}

DocumentStore DocumentStore::load(const std::filesystem::path& path) {
  // Any failure to load yields the empty `DocumentStore{}` passed here.
  return storage::load_store<DocumentStore>(path, kLabel, DocumentStore{});
}

storage::IoStatus DocumentStore::save(const std::filesystem::path& path) const {
  return storage::save_store(path, kLabel, *this);
}

std::optional<std::uint64_t> DocumentStore::next_id() const {
  return id_after_largest(items, &DocumentEntry::id);
}

bool DocumentStore::contains(std::uint64_t id) const {
  return std::any_of(items.begin(), items.end(), [id](const DocumentEntry& e) { return e.id == id; });
}

const DocumentEntry* DocumentStore::find(std::string_view query) const {
  // The query and every stored name are brought into the contacts' normal form before comparing;
  // each name is normalised again on every call.
  const std::string wanted = contacts::normalize_name(query);
  for (const auto& e : items)
    if (contacts::normalize_name(e.name) == wanted) return &e;

  // An exact match anywhere beats a match that only ignores spacing.
  const std::string stripped = strip_whitespace(wanted);
  // A query that is only white space would otherwise match any name that also strips to nothing,
  // so it finds nothing instead.
  if (stripped.empty()) return nullptr;
  for (const auto& e : items)
    if (strip_whitespace(contacts::normalize_name(e.name)) == stripped) return &e;
  return nullptr;
}

void DocumentStore::record_opened(std::uint64_t now) {
  // The lifetime count stops at its maximum instead of wrapping to 0; `open_log` still gains one
  // timestamp per call, with no cap here.
  lifetime_opened = saturating_add(lifetime_opened, 1);
  open_log.push_back(now);
}

bool DocumentStore::mark_encrypted(std::uint64_t id) {
  auto it = std::find_if(items.begin(), items.end(), [id](const DocumentEntry& e) { return e.id == id; });
  // False for an entry that is already EncryptedV1 lets the caller skip a save that would change
  // nothing.
  if (it == items.end() || it->storage_format == StorageFormat::EncryptedV1) return false;
  it->storage_format = StorageFormat::EncryptedV1;
  return true;
}

std::optional<DocumentEntry> DocumentStore::remove(std::uint64_t id) {
  auto it = std::find_if(items.begin(), items.end(), [id](const DocumentEntry& e) { return e.id == id; });
  if (it == items.end()) return std::nullopt;
  // The entry is moved out before `erase` destroys it; the later entries shift down, so the rest
  // keep their order.
  DocumentEntry taken = std::move(*it);
  items.erase(it);
  return taken;
}

std::string strip_whitespace(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  std::size_t pos = 0;
  // The text is walked by code point, so white space of several bytes is recognised, and each kept
  // code point is copied as its original bytes, from `start` to `pos`; "Tax Form" gives "TaxForm".
  while (pos < input.size()) {
    const std::size_t start = pos;
    const char32_t c = text::next_code_point(input, pos);
    if (!text::is_whitespace(c)) out.append(input.substr(start, pos - start));
  }
  return out;
}

}  // namespace tavlo::core::documents
