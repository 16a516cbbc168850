/*
 * Reads and writes the notes store and applies its edits. Notes and the store convert to and from
 * JSON through ObjectReader and to_json, and load and save go through the shared store-file
 * helpers under the "notes" label. At start-up, a legacy scratchpad file seeds the store only
 * while canvas.json is absent. Ids come from id_after_largest. Adding a note raises the saturating
 * lifetime count and appends to the creation log, and neither removing nor tagging touches them.
 */
#include "core/notes/note_store.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/json/nullable.h"
#include "core/next_id.h"
#include "core/saturating.h"
#include "core/storage/store_file.h"
#include "core/text/unicode.h"

namespace tavlo::core::notes {

namespace {

// The text of a legacy scratchpad file, when it is readable and holds an object whose "text"
// is a string that is not blank.
std::optional<std::string> legacy_scratchpad_text(const std::filesystem::path& file) {
  // Read in binary and whole, so the strict parser sees the bytes exactly as stored; any open,
  // read or parse failure, or a non-string or blank "text", yields nothing rather than an error.
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  auto parsed = json::parse(content);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto it = parsed->find("text");
  if (it == parsed->end() || !it->is_string()) return std::nullopt;
  std::string text = it->get<std::string>();
  // Only the blank test uses the trimmed text; the note keeps the text with its surrounding white
  // space.
  if (text::trim(text).empty()) return std::nullopt;
  return text;
}

}  // namespace

// A stored note may lack "title" (read as empty), and its "tag" may be missing or null (no tag),
// but id, text and both timestamps are required; one bad note fails the whole store read.
Note Note::from_json(const json::ObjectReader& r) {
  Note n;
  n.id = r.required<std::uint64_t>("id");
  n.title = r.defaulted<std::string>("title", "");
  n.text = r.required<std::string>("text");
  n.tag = r.optional<std::string>("tag");
  n.created_ts = r.required<std::uint64_t>("created_ts");
  n.updated_ts = r.required<std::uint64_t>("updated_ts");
  return n;
}

json::Json Note::to_json() const {
  json::Json j = json::Json::object();
  j["id"] = id;
  j["title"] = title;
  j["text"] = text;
  j["tag"] = json::or_null(tag);
  j["created_ts"] = created_ts;
  j["updated_ts"] = updated_ts;
  return j;
}

NoteStore NoteStore::from_json(const json::ObjectReader& r) {
  NoteStore s;
  // Every top-level field is defaulted, so an empty object reads as an empty store.
  s.notes = r.defaulted<std::vector<Note>>("notes", {});
  s.lifetime_created = r.defaulted<std::uint64_t>("lifetime_created", 0);
  s.creation_log = r.defaulted<std::vector<std::uint64_t>>("creation_log", {});
  return s;
}

json::Json NoteStore::to_json() const {
  json::Json j = json::Json::object();
  json::Json list = json::Json::array();
  for (const auto& n : notes) list.push_back(n.to_json());
  j["notes"] = std::move(list);
  j["lifetime_created"] = lifetime_created;
  j["creation_log"] = creation_log;
  return j;
}

NoteStore NoteStore::load(const std::filesystem::path& path) {
  return storage::load_store<NoteStore>(path, kLabel, NoteStore{});
}

storage::IoStatus NoteStore::save(const std::filesystem::path& path) const {
  return storage::save_store(path, kLabel, *this);
}

NoteStore NoteStore::load_at_startup(const std::filesystem::path& data_folder, std::uint64_t now) {
  const auto path = data_folder / kFileName;
  std::error_code ec;
  // The status is taken without following a symlink, and an error leaves a type other than
  // not_found, which is enough to skip the import.
  const auto type = std::filesystem::symlink_status(path, ec).type();
  NoteStore store = load(path);
  // Once canvas.json exists (even one that cannot be opened, or when that cannot be told) the
  // scratchpad is history: it is never imported twice. It stays on disk, so nothing the user
  // wrote is ever deleted here.
  if (type != std::filesystem::file_type::not_found) return store;
  if (auto text = legacy_scratchpad_text(data_folder / kLegacyScratchpadFileName)) {
    // add() can return null only when an id is exhausted, which cannot happen on a freshly loaded
    // store whose file did not exist.
    store.add(std::move(*text), now);
    (void)store.save(path);  // a failure is recorded as a storage issue by the write itself
  }
  return store;
}

std::optional<std::uint64_t> NoteStore::next_id() const { return id_after_largest(notes, &Note::id); }

Note* NoteStore::add(std::string text, std::uint64_t now) {
  const auto id = next_id();
  // When no id is left, nothing changes: the counters and log are not touched.
  if (!id) return nullptr;
  Note n;
  n.id = *id;
  n.text = std::move(text);
  n.created_ts = now;
  n.updated_ts = now;
  notes.push_back(std::move(n));
  // Saturating, so a count at the maximum stays there instead of wrapping to 0.
  lifetime_created = saturating_add(lifetime_created, 1);
  creation_log.push_back(now);
  return &notes.back();
}

bool NoteStore::remove(std::uint64_t id) {
  const auto before = notes.size();
  // Erasing by predicate removes every note sharing the id; the return value reports whether at
  // least one was removed.
  std::erase_if(notes, [id](const Note& n) { return n.id == id; });
  return notes.size() != before;
}

bool NoteStore::set_tag(std::uint64_t id, std::optional<std::string> tag, std::uint64_t now) {
  auto it = std::find_if(notes.begin(), notes.end(), [id](const Note& n) { return n.id == id; });
  if (it == notes.end()) return false;
  it->tag = std::move(tag);
  it->updated_ts = now;
  return true;
}

}  // namespace tavlo::core::notes
