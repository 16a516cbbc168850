// Text as an AppleScript string expression, so that anything the user typed into an e-mail
// can go into a generated script without breaking out of its string.
#pragma once

#include <string>
#include <string_view>

namespace tavlo::core::applescript {

// "…" with backslashes, then quotes, escaped; line feeds become `" & return & "` joins because
// AppleScript literals cannot hold a raw line break portably. Carriage returns pass through.
std::string string_expr(std::string_view text);

}  // namespace tavlo::core::applescript
