/*
 * Serializes a history page and its items to JSON, writing each missing optional field as null
 * rather than leaving it out, so every key is always present.
 */
#include "app/hub/history_page.h"

namespace tavlo::app::hub {

using core::json::Json;

namespace {
template <class T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}
}  // namespace

Json HistoryItem::to_json() const {
  Json j = Json::object();
  j["id"] = or_null(id);
  j["text"] = text;
  j["due_ts"] = or_null(due_ts);
  j["ts_unix"] = or_null(ts_unix);
  return j;
}

Json HistoryPage::to_json() const {
  Json list = Json::array();
  for (const auto& item : items) list.push_back(item.to_json());
  Json j = Json::object();
  j["kind"] = kind;
  j["tag"] = or_null(tag);
  j["query"] = or_null(query);
  j["items"] = std::move(list);
  j["more"] = more;
  return j;
}

}  // namespace tavlo::app::hub
