// The user's notes (canvas.json, label "notes"): short texts with an optional title and tag,
// plus a lifetime count and log of notes created for the monthly statistics. Removal never
// lowers the count. Plain data: the owner keeps it under a mutex and saves after every change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/json/reader.h"
#include "core/storage/io_error.h"

namespace tavlo::core::notes {

inline constexpr std::string_view kFileName = "canvas.json";
inline constexpr std::string_view kLabel = "notes";
// The plain single-text file that held the notes before there were several.
inline constexpr std::string_view kLegacyScratchpadFileName = "scratchpad.json";

struct Note {
  std::uint64_t id = 0;
  std::string title;
  std::string text;
  std::optional<std::string> tag;
  std::uint64_t created_ts = 0;
  std::uint64_t updated_ts = 0;

  static Note from_json(const json::ObjectReader& r);
  // The stored object and the reply object alike; `tag` is written as null when absent.
  json::Json to_json() const;

  bool operator==(const Note&) const = default;
};

struct NoteStore {
  std::vector<Note> notes;
  std::uint64_t lifetime_created = 0;
  std::vector<std::uint64_t> creation_log;

  static NoteStore from_json(const json::ObjectReader& r);
  json::Json to_json() const;

  // Never fails: a missing, locked or unparsable file gives an empty store.
  static NoteStore load(const std::filesystem::path& path);
  storage::IoStatus save(const std::filesystem::path& path) const;

  // Start-up load from the user data folder: canvas.json, or, while it does not exist yet,
  // an empty store seeded with the text of a legacy scratchpad.json (which is left in place)
  // and saved. `now` stamps the imported note.
  static NoteStore load_at_startup(const std::filesystem::path& data_folder, std::uint64_t now);

  // One more than the largest id, 0 when empty; nothing once the largest id is the maximum
  // (core/next_id.h).
  std::optional<std::uint64_t> next_id() const;
  // Appends a note with next_id(), an empty title and no tag, and counts its creation; null
  // and no change when no id is left.
  Note* add(std::string text, std::uint64_t now);

  // Removes every note with `id`; the counters stay.
  bool remove(std::uint64_t id);
  // Tags (or, with no tag, untags) the first note with `id` and stamps `updated_ts`.
  bool set_tag(std::uint64_t id, std::optional<std::string> tag, std::uint64_t now);

  bool operator==(const NoteStore&) const = default;
};

}  // namespace tavlo::core::notes
