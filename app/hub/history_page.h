// One page of a filtered list, as the hub's history and the overlay's pull-up lists send it:
// {"kind", "tag", "query", "items": [{"id", "text", "due_ts", "ts_unix"}], "more"}. `more` is
// how many further matches come after the page (a number, 0 when none).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.h"

namespace tavlo::app::hub {

struct HistoryItem {
  std::optional<std::uint64_t> id;  // tasks and notes; none for history entries
  std::string text;
  std::optional<std::uint64_t> due_ts;
  std::optional<std::uint64_t> ts_unix;

  bool operator==(const HistoryItem&) const = default;
  core::json::Json to_json() const;
};

struct HistoryPage {
  std::string kind;  // "history", "tasks", "reminders" or "notes"
  std::optional<std::string> tag;
  std::optional<std::string> query;
  std::vector<HistoryItem> items;
  std::uint64_t more = 0;

  bool operator==(const HistoryPage&) const = default;
  core::json::Json to_json() const;
};

}  // namespace tavlo::app::hub
