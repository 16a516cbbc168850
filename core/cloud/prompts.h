// How content and remembered context are framed in a cloud prompt, so the model can tell the
// user's instruction from the material it works on.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/settings/settings.h"

namespace tavlo::core::cloud::prompts {

using settings::Language;

// The instruction alone, or followed by the content inside <CONTENT> tags.
std::string user_message(std::string_view instruction, std::optional<std::string_view> content);

// The quick entry's memory of earlier answers, introduced so the model does not take it for
// something the user just said.
std::string quick_entry_memory_context(std::string_view memory, Language language);

}  // namespace tavlo::core::cloud::prompts
