// One entry of the dictation history and the copy of it that the history commands hand out.
// A record's numbers (words, characters, duration) are fixed when it is made and stay in the
// statistics for good; its content (text, application, tag, transform) can be cleared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/cleanup/transform_kind.h"
#include "core/json/json.h"
#include "core/json/reader.h"

namespace tavlo::core::stats {

using cleanup::TransformKind;

// What a transform made of an entry's text, stored with the entry.
struct TransformOutput {
  TransformKind kind = TransformKind::Bullets;
  std::string text;

  bool operator==(const TransformOutput&) const = default;
  static TransformOutput from_json(const json::ObjectReader& r);
  json::Json to_json() const;
};

struct SessionRecord {
  std::uint64_t ts_unix = 0;
  std::uint32_t words = 0;
  std::uint32_t duration_ms = 0;  // 0 for clips and transform captures
  std::uint32_t chars = 0;        // Unicode scalar values
  std::string text;
  std::optional<std::string> app;
  std::optional<std::string> tag;
  std::optional<TransformOutput> transform;
  bool clip = false;
  std::optional<std::string> cloud_instruction;

  // Counted by the statistics: a real dictation, not a clip, capture or cloud instruction.
  bool is_dictation() const { return !clip && !cloud_instruction.has_value(); }

  // Empties the text and drops what identifies the content; the numbers stay.
  void clear_content();

  bool operator==(const SessionRecord&) const = default;
  static SessionRecord from_json(const json::ObjectReader& r);
  json::Json to_json() const;
};

// The history commands' copy of a record: no duration and no character count.
struct HistoryRecord {
  std::uint64_t ts_unix = 0;
  std::string text;
  std::optional<std::string> app;
  std::uint32_t words = 0;
  std::optional<std::string> tag;
  std::optional<TransformOutput> transform;
  bool clip = false;
  std::optional<std::string> cloud_instruction;

  static HistoryRecord of(const SessionRecord& r);
  bool operator==(const HistoryRecord&) const = default;
  // Reply form, keys in the order the hub's history commands write them.
  json::Json to_json() const;
};

}  // namespace tavlo::core::stats
