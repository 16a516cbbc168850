/*
 * Reads, writes and edits the templates index. Entries and the store convert to and from JSON, and
 * load and save go through the shared store-file helpers under kLabel. The edit methods find an
 * entry by id with a linear scan over items. The two setters cut every value map down to the
 * entry's own variables, and value maps are written sorted by key. On read, last_values,
 * last_bulk_rows and storage_format are optional, so an index without them still loads.
 */
#include "core/templates/template_store.h"

#include <algorithm>
#include <vector>

#include "core/contacts/contact_store.h"
#include "core/documents/document_store.h"
#include "core/saturating.h"
#include "core/storage/store_file.h"

namespace tavlo::core::templates {

namespace {

// Every member must be a string, and an error names its path, e.g. "entry.last_values.client:
// expected a string, found ...".
Values read_values(const json::Json& v, const std::string& what) {
  if (!v.is_object()) throw json::ReadError(what + ": expected an object, found " + json::kind_name(v));
  Values out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!it.value().is_string())
      throw json::ReadError(what + "." + it.key() + ": expected a string, found " + json::kind_name(it.value()));
    out.emplace(it.key(), it.value().get<std::string>());
  }
  return out;
}

// Sorted by key, so that an unchanged store saves to the same bytes. (Pointers are sorted
// rather than a sorted copy built: a map written by an earlier version may be very wide.)
json::Json values_json(const Values& values) {
  std::vector<const Values::value_type*> sorted;
  sorted.reserve(values.size());
  for (const auto& kv : values) sorted.push_back(&kv);
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  json::Json j = json::Json::object();
  for (const auto* kv : sorted) j[kv->first] = kv->second;
  return j;
}

// Generic over const and non-const `items`, so contains gets a const iterator and remove and the
// setters get a mutable one; the first entry with the id wins.
template <class Items, class Id>
auto find_id(Items& items, Id id) {
  return std::find_if(items.begin(), items.end(), [id](const TemplateEntry& e) { return e.id == id; });
}

// Only the template's own variables: a fill or a bulk run may send values for any names at all,
// and a map as wide as a request would be kept, saved and listed with every template from then on.
Values own_values(const TemplateEntry& entry, Values values) {
  // extract moves each matching node out of the by-value map without copying its value. Names
  // absent from `values` are skipped, and a variable listed twice is kept once because the second
  // extract finds nothing.
  Values kept;
  for (const auto& name : entry.variables)
    if (auto node = values.extract(name)) kept.insert(std::move(node));
  return kept;
}

}  // namespace

TemplateEntry TemplateEntry::from_json(const json::ObjectReader& r) {
  TemplateEntry e;
  e.id = r.required<std::uint64_t>("id");
  e.name = r.required<std::string>("name");
  e.file_name = r.required<std::string>("file_name");
  e.original_file_name = r.required<std::string>("original_file_name");
  e.kind = r.required<TemplateKind>("kind");
  e.variables = r.required<std::vector<std::string>>("variables");
  e.added_ts = r.required<std::uint64_t>("added_ts");
  // A reader at the root has an empty path, so its errors start with "entry".
  const std::string where = r.path().empty() ? std::string("entry") : r.path();
  // Read by hand rather than through the reader so that each value is type-checked with its own
  // path; when absent, the map stays empty.
  if (r.has("last_values")) e.last_values = read_values(r.raw().at("last_values"), where + ".last_values");
  // A missing key reads as an empty array, but a present non-array is an error rather than being
  // ignored.
  const auto rows = r.defaulted<json::Json>("last_bulk_rows", json::Json::array());
  if (!rows.is_array()) throw json::ReadError(where + ".last_bulk_rows: expected an array, found " + json::kind_name(rows));
  for (std::size_t i = 0; i < rows.size(); ++i)
    e.last_bulk_rows.push_back(read_values(rows[i], where + ".last_bulk_rows[" + std::to_string(i) + "]"));
  // An entry without the key reads as Legacy.
  e.storage_format = r.defaulted<StorageFormat>("storage_format", StorageFormat::Legacy);
  return e;
}

json::Json TemplateEntry::to_json() const {
  json::Json j = json::Json::object();
  j["id"] = id;
  j["name"] = name;
  j["file_name"] = file_name;
  j["original_file_name"] = original_file_name;
  j["kind"] = json::to_json(kind);
  j["variables"] = variables;
  j["added_ts"] = added_ts;
  // Written even when empty, so every saved entry carries all ten keys.
  j["last_values"] = values_json(last_values);
  json::Json rows = json::Json::array();
  for (const auto& row : last_bulk_rows) rows.push_back(values_json(row));
  j["last_bulk_rows"] = std::move(rows);
  j["storage_format"] = json::to_json(storage_format);
  return j;
}

TemplateStore TemplateStore::from_json(const json::ObjectReader& r) {
  TemplateStore s;
  // Each key is optional: an absent one gives an empty list or 0.
  s.items = r.defaulted<std::vector<TemplateEntry>>("items", {});
  s.lifetime_generated = r.defaulted<std::uint64_t>("lifetime_generated", 0);
  s.generated_log = r.defaulted<std::vector<std::uint64_t>>("generated_log", {});
  return s;
}

json::Json TemplateStore::to_json() const {
  json::Json list = json::Json::array();
  for (const auto& e : items) list.push_back(e.to_json());
  json::Json j = json::Json::object();
  j["items"] = std::move(list);
  j["lifetime_generated"] = lifetime_generated;
  j["generated_log"] = generated_log;
  return j;
}

TemplateStore TemplateStore::load(const std::filesystem::path& path) {
  // The empty store is the fallback that load_store returns when the file can't be used.
  return storage::load_store<TemplateStore>(path, kLabel, TemplateStore{});
}

storage::IoStatus TemplateStore::save(const std::filesystem::path& path) const {
  return storage::save_store(path, kLabel, *this);
}

// E.g. ids {0, 4} give 5. When the largest id is already the uint64 maximum, saturating_add
// returns that maximum again.
std::uint64_t TemplateStore::next_id() const {
  if (items.empty()) return 0;
  std::uint64_t largest = 0;
  for (const auto& e : items) largest = std::max(largest, e.id);
  return saturating_add(largest, 1);
}

bool TemplateStore::contains(std::uint64_t id) const { return find_id(items, id) != items.end(); }

std::optional<TemplateEntry> TemplateStore::find(std::string_view query) const {
  // The query is normalized once, but each entry's name is normalized again on every pass, so a
  // search costs one normalization per entry per pass.
  const std::string wanted = contacts::normalize_name(query);
  for (const auto& e : items)
    if (contacts::normalize_name(e.name) == wanted) return e;

  // An exact match anywhere beats a match that only ignores spacing.
  const std::string stripped = documents::strip_whitespace(wanted);
  // A query that is only white space would otherwise match every entry whose normalized name
  // strips to nothing.
  if (stripped.empty()) return std::nullopt;
  for (const auto& e : items)
    if (documents::strip_whitespace(contacts::normalize_name(e.name)) == stripped) return e;
  return std::nullopt;
}

std::optional<TemplateEntry> TemplateStore::remove(std::uint64_t id) {
  auto it = find_id(items, id);
  if (it == items.end()) return std::nullopt;
  // Moved out before erase, which shifts the later entries down; the others keep their order.
  TemplateEntry taken = std::move(*it);
  items.erase(it);
  return taken;
}

bool TemplateStore::mark_encrypted(std::uint64_t id) {
  auto it = find_id(items, id);
  // An entry that is already EncryptedV1 gives false, so callers can tell whether a change
  // happened.
  if (it == items.end() || it->storage_format == StorageFormat::EncryptedV1) return false;
  it->storage_format = StorageFormat::EncryptedV1;
  return true;
}

bool TemplateStore::set_last_values(std::uint64_t id, Values values) {
  auto it = find_id(items, id);
  if (it == items.end()) return false;
  it->last_values = own_values(*it, std::move(values));
  return true;
}

bool TemplateStore::set_last_bulk_rows(std::uint64_t id, std::vector<Values> rows) {
  auto it = find_id(items, id);
  if (it == items.end()) return false;
  // Each row is filtered in place, so the number and order of rows stay the same; a row that holds
  // none of the variables becomes an empty map.
  for (auto& row : rows) row = own_values(*it, std::move(row));
  it->last_bulk_rows = std::move(rows);
  return true;
}

void TemplateStore::record_generated(std::uint64_t count, std::uint64_t now) {
  lifetime_generated = saturating_add(lifetime_generated, count);
  // Appends `count` copies of `now`; e.g. count 3 at time T adds T, T, T, and count 0 changes
  // neither field. The total saturates, while the log grows by exactly `count`.
  generated_log.insert(generated_log.end(), count, now);
}

}  // namespace tavlo::core::templates
