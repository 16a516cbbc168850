// Decides whether a finished transcript (or a typed command line) is a voice command, and
// which. Commands start with the wake word "kobu", which recognition often mishears, so the
// words are first normalised (misheard forms become the wake word), then a fixed sequence
// of rules over the phrase tables is tried; the first that matches decides. Pure: no state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/command/command.h"

namespace tavlo::core::command {

// No match means plain dictation. `spanish` selects the Spanish tables and rules.
std::optional<CommandMatch> match_command(std::string_view transcript, bool spanish);

// á é í ó ú ñ read as a e i o u n; everything else unchanged.
std::string fold_accents(std::string_view word);

}  // namespace tavlo::core::command
