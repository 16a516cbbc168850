// Byte-wise ASCII helpers for names and keys that are compared case-blind only in their
// ASCII letters: every other byte, multi-byte UTF-8 included, must match exactly
// ("Ñandú" is not "ñandú").
#pragma once

#include <string>
#include <string_view>

namespace tavlo::core::text {

// True when `a` and `b` have the same bytes once 'A'-'Z' are read as 'a'-'z'.
bool eq_ignore_ascii_case(std::string_view a, std::string_view b);

// `s` with 'A'-'Z' turned into 'a'-'z'; every other byte kept.
std::string ascii_lower(std::string_view s);

}  // namespace tavlo::core::text
