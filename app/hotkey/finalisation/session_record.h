// The history record of one delivered dictation, and a small companion of the finalisation:
// the overlay line of an outcome.
#pragma once

#include <optional>
#include <string>

#include "core/cleanup/transform_kind.h"
#include "app/base/event_sink.h"

namespace tavlo::app::hotkey::imp {

using core::cleanup::TransformKind;

// What a transform made of the dictation: only `output` decides whether one is attached.
struct TransformRecord {
  std::optional<TransformKind> kind;
  std::optional<std::string> output;
};

// Appends one SessionRecord (text before any transform, the target application, the tag, the
// duration in whole milliseconds) and saves stats.json. Nothing for a text without words or
// while the statistics store is not loaded.
void record_session(const std::string& text, const std::optional<std::string>& tag,
                    const TransformRecord& transform, float duration_secs);

// The duration as stored: negative and NaN give 0, the fraction is cut, the top is u32's.
std::uint32_t duration_to_ms(float duration_secs);

// The text with ok true, or "Error: " and the error with ok false, as the dictation status.
void status_result(base::EventSink& app, const std::string& text,
                   const std::optional<std::string>& error);

}  // namespace tavlo::app::hotkey::imp
