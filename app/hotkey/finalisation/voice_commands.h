// The command step of a finished dictation: one decision per kind of voice command, which
// either acts itself (Return, undo, repaste, the spoken mode switches) or hands the command to
// the voice actions. Every outcome is an overlay status in the current language.
#pragma once

#include <optional>

#include "core/cleanup/transform_kind.h"
#include "core/command/command.h"
#include "app/base/event_sink.h"

namespace tavlo::app::hotkey::imp {

struct VoiceCommandInput {
  core::command::Command command;
  std::optional<core::cleanup::TransformKind> transform_kind;
  // Undo with words after it: those words are dropped, nothing is undone.
  bool undo_with_text = false;
  // Nothing was delivered before the command (its words were empty, or undo with text).
  bool no_text = false;
};

// Runs on the finalisation thread with none of the finalisation's locks held.
void run_voice_command(base::EventSink& app, const VoiceCommandInput& input);

// The kinds whose words go to the router of text commands instead of being pasted.
bool is_text_routed(const core::command::Command& command);

}  // namespace tavlo::app::hotkey::imp
