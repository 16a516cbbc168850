/*
 * Converts history records and transform outputs to and from JSON and projects a record into the
 * copy the history commands return. Reading requires the four numbers but defaults or leaves
 * optional every content field, so a record whose content was cleared still loads. Writing puts
 * every key out, with null for absent optionals.
 */
#include "core/stats/session_record.h"

#include "core/json/nullable.h"

namespace tavlo::core::stats {

namespace {

json::Json optional_transform(const std::optional<TransformOutput>& v) {
  // An absent transform is written as null, so the key is always present.
  return v ? v->to_json() : json::Json(nullptr);
}

}  // namespace

TransformOutput TransformOutput::from_json(const json::ObjectReader& r) {
  TransformOutput t;
  t.kind = r.required<TransformKind>("kind");
  t.text = r.required<std::string>("text");
  return t;
}

json::Json TransformOutput::to_json() const {
  json::Json j = json::Json::object();
  j["kind"] = json::to_json(kind);
  j["text"] = text;
  return j;
}

// clip and cloud_instruction stay, so is_dictation gives the same answer after clearing.
void SessionRecord::clear_content() {
  text.clear();
  app.reset();
  tag.reset();
  transform.reset();
}

SessionRecord SessionRecord::from_json(const json::ObjectReader& r) {
  SessionRecord s;
  s.ts_unix = r.required<std::uint64_t>("ts_unix");
  s.words = r.required<std::uint32_t>("words");
  s.duration_ms = r.required<std::uint32_t>("duration_ms");
  s.chars = r.required<std::uint32_t>("chars");
  // An empty text is what the history queries treat as a cleared entry.
  s.text = r.defaulted<std::string>("text", "");
  s.app = r.optional<std::string>("app");
  s.tag = r.optional<std::string>("tag");
  s.transform = r.optional<TransformOutput>("transform");
  s.clip = r.defaulted<bool>("clip", false);
  s.cloud_instruction = r.optional<std::string>("cloud_instruction");
  return s;
}

json::Json SessionRecord::to_json() const {
  json::Json j = json::Json::object();
  j["ts_unix"] = ts_unix;
  j["words"] = words;
  j["duration_ms"] = duration_ms;
  j["chars"] = chars;
  j["text"] = text;
  j["app"] = json::or_null(app);
  j["tag"] = json::or_null(tag);
  j["transform"] = optional_transform(transform);
  j["clip"] = clip;
  j["cloud_instruction"] = json::or_null(cloud_instruction);
  return j;
}

HistoryRecord HistoryRecord::of(const SessionRecord& r) {
  // Positional initialisation follows HistoryRecord's field order; app and tag share a type, so
  // swapping those fields would compile and silently mix them up.
  return HistoryRecord{r.ts_unix, r.text,      r.app,  r.words,
                       r.tag,     r.transform, r.clip, r.cloud_instruction};
}

json::Json HistoryRecord::to_json() const {
  json::Json j = json::Json::object();
  j["ts_unix"] = ts_unix;
  j["text"] = text;
  j["app"] = json::or_null(app);
  j["words"] = words;
  j["tag"] = json::or_null(tag);
  j["transform"] = optional_transform(transform);
  j["clip"] = clip;
  j["cloud_instruction"] = json::or_null(cloud_instruction);
  return j;
}

}  // namespace tavlo::core::stats
