// Text that reaches a system call (a path, a file name, a key for the secret store) travels as
// a C string there, which ends at its first NUL byte: text that holds one would name something
// other than what was asked for ("<dir>/victim.conf\0/folder" is victim.conf to open()). Such
// text is refused before it gets that far, by the functions that make the call and by the
// commands that take it from outside.
#pragma once

#include <string_view>

namespace tavlo::core::storage {

// Whether `text` holds no NUL byte, so that a system call sees all of it.
constexpr bool nul_free(std::string_view text) noexcept { return text.find('\0') == std::string_view::npos; }

// The text of the refusal of a path that holds one.
inline constexpr std::string_view kNulInPath = "the path holds a NUL byte";

}  // namespace tavlo::core::storage
