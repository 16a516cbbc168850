// The voice-command grammar's data: the phrase tables and word lists, in English and
// Spanish, full of the near-homophones on-device recognition produces ("lyft" for list,
// "techs" for tasks, "vega" for pega). Words are in comparison form: lower case,
// alphanumeric only, á é í ó ú ñ read as a e i o u n. grammar.cpp holds the rules.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/command/command.h"

namespace tavlo::core::command {

inline constexpr std::string_view kWakeWord = "kobu";

// One row of a phrase table.
struct CommandPhrase {
  std::vector<std::string> words;
  Command command;
};

// Commands said at the end of a transcript (English 41 rows, Spanish 68).
const std::vector<CommandPhrase>& exact_table(bool spanish);
// Commands said first and followed by their argument (English 23 rows, Spanish 55); a
// longer phrase comes before a shorter one that begins it.
const std::vector<CommandPhrase>& argument_table(bool spanish);
// After the ambiguous English first word "maybe" (14 and 8 rows).
const std::vector<CommandPhrase>& after_maybe_exact_table();
const std::vector<CommandPhrase>& after_maybe_argument_table();
// Mode switches, each followed by one value word (English 3, Spanish 11). The command's
// value is empty here; the matcher fills it.
const std::vector<CommandPhrase>& mode_switch_table(bool spanish);

// One-word forms that the recogniser produces for the wake word.
std::span<const std::string_view> misheard_wake_forms();

std::span<const std::string_view> open_words(bool spanish);
std::span<const std::string_view> tag_words(bool spanish);
std::span<const std::string_view> clip_words(bool spanish);
std::span<const std::string_view> reply_words(bool spanish);
std::string_view history_word(bool spanish);
std::span<const std::string_view> cloud_words();  // both languages
// E-mail words heard right after the wake word.
std::span<const std::string_view> email_words(bool spanish);
// Spanish "correo" heard as two words ("co reo").
std::span<const std::string_view> split_correo_forms();

}  // namespace tavlo::core::command
