// Work on text the user already has: a transform of the selection shown in the summary card,
// a transform of dictated words handed back for pasting, and a clip of the selection into the
// history. Transforms run through the local worker and block the caller while it answers;
// every transform of the selection and every clip becomes a history record.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "app/base/event_sink.h"
#include "core/cleanup/transform_kind.h"
#include "core/result.h"

namespace tavlo::app::dispatch {

using core::cleanup::TransformKind;

// The summary card's heading for a kind: "List", "Summary", ... in the chosen language.
std::string transform_heading(TransformKind kind);

// The caller has made sure something is selected.
void transform_selection(base::EventSink& app, TransformKind kind, const std::string& selected);
// The transformed text, or nothing once the failure has been shown; records nothing.
std::optional<std::pair<std::string, TransformKind>> transform_text(base::EventSink& app, TransformKind kind,
                                                                     const std::string& text);
// Reads the selection and keeps it in the history under the tag. The error of reading it,
// already shown to the user; nothing selected is no error.
core::Status clip_selection(base::EventSink& app, const std::optional<std::string>& tag);

}  // namespace tavlo::app::dispatch
