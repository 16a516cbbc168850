/*
 * Keeps the recordings list. It names each recording's WAV file after its creation time, and it
 * converts items to the stored form and to a shorter reply form that carries an expiry instead of
 * the storage format. It loads and saves through the shared store-file helpers under its label.
 * Items can be added, marked encrypted, expired by age, removed and put back. Only add() changes
 * the lifetime count and creation log.
 */
#include "core/recordings/recording_store.h"

#include <algorithm>
#include <limits>

#include "core/json/nullable.h"
#include "core/next_id.h"
#include "core/saturating.h"
#include "core/storage/store_file.h"

namespace tavlo::core::recordings {

std::string recording_file_name(std::uint64_t created_ts) {
  return "recording-" + std::to_string(created_ts) + ".wav";
}

bool is_recording_file_name(std::string_view name) {
  constexpr std::string_view prefix = "recording-", suffix = ".wav";
  // The name must have at least one character between prefix and suffix, so "recording-.wav" is
  // refused. Every character there must be an ASCII digit; "recording-42.wav" passes and
  // "recording-4a.wav" does not.
  if (name.size() <= prefix.size() + suffix.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  const auto digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

RecordingItem RecordingItem::from_json(const json::ObjectReader& r) {
  RecordingItem it;
  it.id = r.required<std::uint64_t>("id");
  it.created_ts = r.required<std::uint64_t>("created_ts");
  it.duration_secs = r.required<std::uint32_t>("duration_secs");
  it.file_name = r.required<std::string>("file_name");
  // Items stored without "storage_format" read as Legacy.
  it.storage_format = r.defaulted<StorageFormat>("storage_format", StorageFormat::Legacy);
  it.transcript = r.optional<std::string>("transcript");
  return it;
}

json::Json RecordingItem::to_json() const {
  json::Json j = json::Json::object();
  j["id"] = id;
  j["created_ts"] = created_ts;
  j["duration_secs"] = duration_secs;
  j["file_name"] = file_name;
  j["storage_format"] = json::to_json(storage_format);
  j["transcript"] = json::or_null(transcript);
  return j;
}

// The reply leaves out the storage format and adds expires_ts. With created_ts 100 and a maximum
// age of 50 it is 150. With no maximum age it is null. The sum saturates, so a huge age gives the
// largest value instead of wrapping.
json::Json RecordingItem::to_reply_json(std::optional<std::uint64_t> max_age_secs) const {
  json::Json j = json::Json::object();
  j["id"] = id;
  j["created_ts"] = created_ts;
  j["duration_secs"] = duration_secs;
  j["file_name"] = file_name;
  j["expires_ts"] = max_age_secs ? json::Json(saturating_add(created_ts, *max_age_secs)) : json::Json(nullptr);
  j["transcript"] = json::or_null(transcript);
  return j;
}

RecordingStore RecordingStore::from_json(const json::ObjectReader& r) {
  RecordingStore s;
  s.items = r.defaulted<std::vector<RecordingItem>>("items", {});
  s.lifetime_created = r.defaulted<std::uint64_t>("lifetime_created", 0);
  s.creation_log = r.defaulted<std::vector<std::uint64_t>>("creation_log", {});
  return s;
}

json::Json RecordingStore::to_json() const {
  json::Json list = json::Json::array();
  for (const auto& it : items) list.push_back(it.to_json());
  json::Json j = json::Json::object();
  j["items"] = std::move(list);
  j["lifetime_created"] = lifetime_created;
  j["creation_log"] = creation_log;
  return j;
}

RecordingStore RecordingStore::load(const std::filesystem::path& path) {
  return storage::load_store<RecordingStore>(path, kLabel, RecordingStore{});
}

storage::IoStatus RecordingStore::save(const std::filesystem::path& path) const {
  return storage::save_store(path, kLabel, *this);
}

std::optional<std::uint64_t> RecordingStore::next_id() const {
  return id_after_largest(items, &RecordingItem::id);
}

RecordingItem& RecordingStore::add(std::uint64_t created_ts, std::uint32_t duration_secs) {
  RecordingItem it;
  it.id = next_id().value_or(std::numeric_limits<std::uint64_t>::max());
  it.created_ts = created_ts;
  it.duration_secs = duration_secs;
  it.file_name = recording_file_name(created_ts);
  items.push_back(std::move(it));
  lifetime_created = saturating_add(lifetime_created, 1);
  creation_log.push_back(created_ts);
  return items.back();
}

bool RecordingStore::mark_encrypted(std::uint64_t id) {
  auto it = std::find_if(items.begin(), items.end(), [id](const RecordingItem& r) { return r.id == id; });
  if (it == items.end() || it->storage_format == StorageFormat::EncryptedV1) return false;
  it->storage_format = StorageFormat::EncryptedV1;
  return true;
}

std::vector<RecordingItem> RecordingStore::expire(std::uint64_t now,
                                                  std::optional<std::uint64_t> max_age_secs) {
  std::vector<RecordingItem> removed;
  // With no maximum age nothing expires and the list is left untouched.
  if (!max_age_secs) return removed;
  std::vector<RecordingItem> kept;
  kept.reserve(items.size());
  for (auto& it : items) {
    // An item is kept while now is before its expiry. Created at 100 with a maximum age of 50, it
    // survives at 149 and is removed at 150. The saturating sum keeps a huge age from wrapping
    // into an early expiry.
    if (now < saturating_add(it.created_ts, *max_age_secs))
      kept.push_back(std::move(it));
    else
      removed.push_back(std::move(it));
  }
  // Kept items keep their relative order, and the removed ones are returned so the caller can act
  // on them.
  items = std::move(kept);
  return removed;
}

// Only the first item with the id is taken out, and it is returned whole so that restore() can put
// it back.
std::optional<RecordingItem> RecordingStore::remove(std::uint64_t id) {
  auto it = std::find_if(items.begin(), items.end(), [id](const RecordingItem& r) { return r.id == id; });
  if (it == items.end()) return std::nullopt;
  RecordingItem taken = std::move(*it);
  items.erase(it);
  return taken;
}

// Appends at the end, so a restored item can change position; the counters and creation log are
// not touched.
void RecordingStore::restore(RecordingItem item) { items.push_back(std::move(item)); }

}  // namespace tavlo::core::recordings
