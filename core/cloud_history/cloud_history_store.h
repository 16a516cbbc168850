// The cloud assistant's history (cloud_history.json): the answers that the cloud providers
// gave to instructions sent from the overlay, newest shown first, with counters of every
// answer ever recorded, in total and per local calendar month. Deleting, clearing and expiry
// remove items but never lower the counters, so the statistics count answers given.
//
// Plain data: the owner keeps it under a mutex and saves it after every change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/json/reader.h"
#include "core/settings/settings.h"
#include "core/storage/io_error.h"

namespace tavlo::core::cloud_history {

inline constexpr std::string_view kCloudHistoryFile = "cloud_history.json";
inline constexpr std::string_view kCloudHistoryLabel = "cloud_history";

using settings::CloudProviderKind;

struct CloudHistoryItem {
  std::uint64_t id = 0;
  std::uint64_t ts_unix = 0;
  CloudProviderKind provider = CloudProviderKind::Gemini;
  std::string instruction;
  std::string text;
  std::string model;
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  bool truncated = false;
  std::optional<std::string> app;
  std::optional<std::string> tag;

  bool operator==(const CloudHistoryItem&) const = default;
  static CloudHistoryItem from_json(const json::ObjectReader& r);
  // Stored and reply form alike: eleven keys, app and tag null when absent.
  json::Json to_json() const;
};

// An answer as the cloud assistant hands it over for recording.
struct NewAnswer {
  CloudProviderKind provider = CloudProviderKind::Gemini;
  std::string instruction;
  std::string text;
  std::string model;
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  bool truncated = false;
  std::optional<std::string> app;
};

struct CloudHistoryStore {
  std::vector<CloudHistoryItem> items;  // oldest first
  std::uint64_t lifetime_actions = 0;
  // Month key ("2024-03") -> answers recorded in that local month; std::map keeps the keys in
  // byte order, which is the order they are written in.
  std::map<std::string, std::uint64_t> actions_by_month;

  // Never fails: a missing, locked or unreadable file gives an empty store.
  static CloudHistoryStore load(const std::filesystem::path& path);
  storage::IoStatus save(const std::filesystem::path& path) const;

  // Appends the answer with the next id (one more than the largest, 0 when empty), no tag,
  // and counts it in total and under the local month of `ts_unix`. Returns the new item; null,
  // with nothing recorded or counted, once the largest id is the maximum (core/next_id.h).
  const CloudHistoryItem* record(NewAnswer answer, std::uint64_t ts_unix,
                                 std::int32_t offset_minutes);

  // The last min(limit, size) items, the last added first.
  std::vector<CloudHistoryItem> history(std::size_t limit) const;
  // A blank or absent tag clears it; true whenever the id exists.
  bool set_tag(std::uint64_t id, std::optional<std::string_view> tag);
  // Refuses a blank text (false, nothing changed); otherwise stores it trimmed.
  bool set_text(std::uint64_t id, std::string_view text);
  std::optional<CloudHistoryItem> remove(std::uint64_t id);
  void clear();
  // Removes the items with ts_unix + max_age <= now, in order, and returns them; nothing
  // without a maximum age.
  std::vector<CloudHistoryItem> expire(std::uint64_t now, std::optional<std::uint64_t> max_age_secs);

  bool operator==(const CloudHistoryStore&) const = default;
  static CloudHistoryStore from_json(const json::ObjectReader& r);
  json::Json to_json() const;

 private:
  CloudHistoryItem* find(std::uint64_t id);
};

}  // namespace tavlo::core::cloud_history
