/*
 * Serialises the cloud assistant's history to and from JSON and keeps its items and counters.
 * record appends an answer under the next id and raises the lifetime and per-month totals; tag and
 * text edits, removal, clearing and expiry change only the item list. load and save pass the whole
 * store to the shared store-file helpers under one label, so what to_json writes is what from_json
 * must read back. Items stay in insertion order, oldest first: history reads them backwards, and
 * find and remove scan linearly by id.
 */
#include "core/cloud_history/cloud_history_store.h"

#include <algorithm>

#include "core/json/nullable.h"
#include "core/next_id.h"
#include "core/stats/summary.h"
#include "core/storage/store_file.h"
#include "core/text/unicode.h"
#include "core/usage_insights/usage_insights.h"

namespace tavlo::core::cloud_history {

// Every key except app and tag is read as required, so a stored item lacking one fails the read;
// app and tag go through optional.
CloudHistoryItem CloudHistoryItem::from_json(const json::ObjectReader& r) {
  CloudHistoryItem i;
  i.id = r.required<std::uint64_t>("id");
  i.ts_unix = r.required<std::uint64_t>("ts_unix");
  i.provider = r.required<CloudProviderKind>("provider");
  i.instruction = r.required<std::string>("instruction");
  i.text = r.required<std::string>("text");
  i.model = r.required<std::string>("model");
  i.input_tokens = r.required<std::uint32_t>("input_tokens");
  i.output_tokens = r.required<std::uint32_t>("output_tokens");
  i.truncated = r.required<bool>("truncated");
  i.app = r.optional<std::string>("app");
  i.tag = r.optional<std::string>("tag");
  return i;
}

json::Json CloudHistoryItem::to_json() const {
  json::Json j = json::Json::object();
  j["id"] = id;
  j["ts_unix"] = ts_unix;
  j["provider"] = json::to_json(provider);
  j["instruction"] = instruction;
  j["text"] = text;
  j["model"] = model;
  j["input_tokens"] = input_tokens;
  j["output_tokens"] = output_tokens;
  j["truncated"] = truncated;
  j["app"] = json::or_null(app);
  j["tag"] = json::or_null(tag);
  return j;
}

// A missing items list or lifetime count falls back to empty or zero. actions_by_month is walked
// by hand: each month key is kept as written and each count converted under a path such as
// actions_by_month.2024-03, prefixed by the reader's own path when nested, so a bad value names
// its month.
CloudHistoryStore CloudHistoryStore::from_json(const json::ObjectReader& r) {
  CloudHistoryStore s;
  s.items = r.defaulted<std::vector<CloudHistoryItem>>("items", {});
  s.lifetime_actions = r.defaulted<std::uint64_t>("lifetime_actions", 0);
  if (r.has("actions_by_month")) {
    const std::string what = r.path().empty() ? "actions_by_month" : r.path() + ".actions_by_month";
    const json::Json& months = r.raw().at("actions_by_month");
    if (!months.is_object())
      json::detail::fail(what, "expected an object, found " + json::kind_name(months));
    for (const auto& [key, count] : months.items())
      s.actions_by_month.emplace(key, json::get<std::uint64_t>(count, what + "." + key));
  }
  return s;
}

json::Json CloudHistoryStore::to_json() const {
  json::Json list = json::Json::array();
  for (const auto& i : items) list.push_back(i.to_json());
  json::Json months = json::Json::object();
  for (const auto& [key, count] : actions_by_month) months[key] = count;
  json::Json j = json::Json::object();
  j["items"] = std::move(list);
  j["lifetime_actions"] = lifetime_actions;
  j["actions_by_month"] = std::move(months);
  return j;
}

CloudHistoryStore CloudHistoryStore::load(const std::filesystem::path& path) {
  return storage::load_store<CloudHistoryStore>(path, kCloudHistoryLabel, CloudHistoryStore{});
}

storage::IoStatus CloudHistoryStore::save(const std::filesystem::path& path) const {
  return storage::save_store(path, kCloudHistoryLabel, *this);
}

// The id is obtained before anything else, so when no id is left nothing is appended and neither
// counter moves. Example: items with ids 3 and 7 give the new item id 8. The answer is taken by
// value and its strings are moved into the item.
const CloudHistoryItem* CloudHistoryStore::record(NewAnswer answer, std::uint64_t ts_unix,
                                                  std::int32_t offset_minutes) {
  const auto id = id_after_largest(items, &CloudHistoryItem::id);
  if (!id) return nullptr;
  CloudHistoryItem item;
  item.id = *id;
  item.ts_unix = ts_unix;
  item.provider = answer.provider;
  item.instruction = std::move(answer.instruction);
  item.text = std::move(answer.text);
  item.model = std::move(answer.model);
  item.input_tokens = answer.input_tokens;
  item.output_tokens = answer.output_tokens;
  item.truncated = answer.truncated;
  item.app = std::move(answer.app);
  items.push_back(std::move(item));

  ++lifetime_actions;
  // The month key comes from ts_unix read at offset_minutes, so one instant can fall in different
  // months for different offsets; the count stays even after the item is later removed.
  const stats::YearMonth ym = stats::local_year_month(ts_unix, offset_minutes);
  ++actions_by_month[usage_insights::month_key(ym.year, ym.month)];
  // The pointer is valid only until items next changes, since a later push_back may reallocate.
  return &items.back();
}

// Walks from the back, so the newest item comes first; a limit of 0 gives an empty list, and a
// limit above the size gives every item.
std::vector<CloudHistoryItem> CloudHistoryStore::history(std::size_t limit) const {
  std::vector<CloudHistoryItem> out;
  for (auto it = items.rbegin(); it != items.rend() && out.size() < limit; ++it) out.push_back(*it);
  return out;
}

// Surrounding whitespace is trimmed before the tag is stored, and a tag that trims to nothing
// counts as absent, so a lone space clears the tag.
bool CloudHistoryStore::set_tag(std::uint64_t id, std::optional<std::string_view> tag) {
  CloudHistoryItem* item = find(id);
  if (!item) return false;
  const std::string_view trimmed = tag ? text::trim(*tag) : std::string_view{};
  if (trimmed.empty()) {
    item->tag.reset();
  } else {
    item->tag = std::string(trimmed);
  }
  return true;
}

// The blank check runs before the lookup, so a blank text returns false whether or not the id
// exists.
bool CloudHistoryStore::set_text(std::uint64_t id, std::string_view text) {
  const std::string_view trimmed = text::trim(text);
  if (trimmed.empty()) return false;
  CloudHistoryItem* item = find(id);
  if (!item) return false;
  item->text = std::string(trimmed);
  return true;
}

// Only the first item with this id is taken out; lifetime_actions and actions_by_month are left as
// they are.
std::optional<CloudHistoryItem> CloudHistoryStore::remove(std::uint64_t id) {
  auto it = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.id == id; });
  if (it == items.end()) return std::nullopt;
  CloudHistoryItem removed = std::move(*it);
  items.erase(it);
  return removed;
}

// Only the items go; the lifetime and monthly counters keep their totals.
void CloudHistoryStore::clear() { items.clear(); }

std::vector<CloudHistoryItem> CloudHistoryStore::expire(std::uint64_t now,
                                                        std::optional<std::uint64_t> max_age_secs) {
  std::vector<CloudHistoryItem> removed;
  if (!max_age_secs) return removed;
  std::vector<CloudHistoryItem> kept;
  for (auto& item : items) {
    // ts_unix + max_age <= now, without overflowing the sum.
    const bool expired = item.ts_unix <= now && now - item.ts_unix >= *max_age_secs;
    (expired ? removed : kept).push_back(std::move(item));
  }
  // Both lists keep the original order, so the remaining items stay oldest first.
  items = std::move(kept);
  return removed;
}

CloudHistoryItem* CloudHistoryStore::find(std::uint64_t id) {
  for (auto& i : items)
    if (i.id == id) return &i;
  return nullptr;
}

}  // namespace tavlo::core::cloud_history
