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

// The text as the words after the wake word ("kobu " and the text): a typed command needs no
// wake word, so a typed text that is no command as it stands is read again this way.
std::string after_wake_word(std::string_view text);

// á é í ó ú ñ read as a e i o u n; everything else unchanged.
std::string fold_accents(std::string_view word);

}  // namespace tavlo::core::command
