// The cleanup model's instructions and worked examples, in English and Spanish. The texts
// themselves live in prompts.cpp so they can be reviewed in one place.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/settings/settings.h"

namespace tavlo::core::cleanup::prompts {

using settings::CleanupLevel;
using settings::Language;

// A spoken input and the cleaned text the model should give for it.
struct FewShot {
  std::string_view spoken;
  std::string_view cleaned;
};

// The base prompt's lines (joined with line feeds to form the prompt).
std::span<const std::string_view> base_lines(Language language);

// The sentence a level adds; empty for none.
std::string_view level_sentence(CleanupLevel level, Language language);

std::span<const FewShot> few_shots(Language language);

// The base prompt, then for every level but none a blank line and the level's sentence.
std::string system_for(CleanupLevel level, Language language);

}  // namespace tavlo::core::cleanup::prompts
