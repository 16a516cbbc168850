// Texts in diagnostic lines are quoted and escaped, so that a typed Escape or line break shows
// as \u{1b} or \n instead of acting on the terminal.
#pragma once

#include <string>
#include <string_view>

namespace tavlo::app::base {

// `text` between double quotes with \\, \", \0, \t, \r, \n and other control characters
// (\u{1b}) escaped; everything else as it is.
std::string debug_quote(std::string_view text);

// The same escapes without the quotes, for a text framed by the line itself; a double quote
// stays as it is.
std::string debug_escape(std::string_view text);

}  // namespace tavlo::app::base
