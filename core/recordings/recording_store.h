// The index of long-form recordings (recordings.json, label "recordings"): one item per audio
// file in recordings/, with its length, transcript and whether the file is encrypted yet, plus
// a lifetime count and log for the monthly statistics. The store only records; writing,
// encrypting and deleting the audio files is the caller's work, and a file is deleted only
// after the index without it has been saved (restore() undoes a removal whose save failed).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/json/reader.h"
#include "core/recordings/storage_format.h"
#include "core/storage/io_error.h"

namespace tavlo::core::recordings {

inline constexpr std::string_view kFileName = "recordings.json";
inline constexpr std::string_view kLabel = "recordings";

struct RecordingItem {
  std::uint64_t id = 0;
  std::uint64_t created_ts = 0;
  std::uint32_t duration_secs = 0;
  std::string file_name;
  StorageFormat storage_format = StorageFormat::Legacy;
  std::optional<std::string> transcript;

  static RecordingItem from_json(const json::ObjectReader& r);
  json::Json to_json() const;
  // The hub's reply object: id, created_ts, duration_secs, file_name, expires_ts, transcript.
  // `max_age_secs` is the retention's maximum age, none when recordings are kept indefinitely
  // (expires_ts null).
  json::Json to_reply_json(std::optional<std::uint64_t> max_age_secs) const;

  bool operator==(const RecordingItem&) const = default;
};

// "recording-<created_ts>.wav".
std::string recording_file_name(std::uint64_t created_ts);

// Whether a file of the recordings folder is a recording's audio: "recording-", one or more
// ASCII digits, ".wav". Anything else there (a user's own file, a leftover) is not ours to
// delete or count.
bool is_recording_file_name(std::string_view name);

struct RecordingStore {
  std::vector<RecordingItem> items;
  std::uint64_t lifetime_created = 0;
  std::vector<std::uint64_t> creation_log;

  static RecordingStore from_json(const json::ObjectReader& r);
  json::Json to_json() const;

  // Never fails: a missing, locked or unparsable file gives an empty store.
  static RecordingStore load(const std::filesystem::path& path);
  storage::IoStatus save(const std::filesystem::path& path) const;

  // One more than the largest id, 0 when empty; nothing once the largest id is the maximum
  // (core/next_id.h).
  std::optional<std::uint64_t> next_id() const;
  // Appends the item of a stopped recording (Legacy, no transcript) and counts it. The caller
  // asks next_id() first and refuses the recording when no id is left: here the item would
  // take the largest id again and share it with the item that has it.
  RecordingItem& add(std::uint64_t created_ts, std::uint32_t duration_secs);

  // Marks the first item with `id` EncryptedV1; false (and no change) when there is none or
  // it already was. Save only on true.
  bool mark_encrypted(std::uint64_t id);
  // Takes out, in order, every item whose created_ts + max_age has been reached; nothing
  // without a maximum age. The counters stay.
  std::vector<RecordingItem> expire(std::uint64_t now, std::optional<std::uint64_t> max_age_secs);
  // Takes out the first item with `id`.
  std::optional<RecordingItem> remove(std::uint64_t id);
  // Puts back at the end an item taken out by expire() or remove() whose save failed.
  void restore(RecordingItem item);

  bool operator==(const RecordingStore&) const = default;
};

}  // namespace tavlo::core::recordings
