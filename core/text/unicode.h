// Unicode primitives for all text handling in the system, on ICU, so that every module
// agrees on what white space, a letter, a digit and lower case are. Strings are UTF-8;
// invalid bytes decode as U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavlo::core::text {

// Code points.
std::u32string decode(std::string_view utf8);
std::string encode(std::u32string_view cps);
void append_utf8(std::string& out, char32_t cp);

// Decodes the code point at byte offset `pos` and advances `pos` past it.
char32_t next_code_point(std::string_view utf8, std::size_t& pos);

// Character properties, as Unicode defines them.
bool is_whitespace(char32_t cp);   // White_Space
bool is_alphabetic(char32_t cp);   // Alphabetic
bool is_numeric(char32_t cp);      // general categories Nd, Nl, No
bool is_alphanumeric(char32_t cp); // either of the two above
bool is_uppercase(char32_t cp);    // Uppercase
bool is_lowercase(char32_t cp);    // Lowercase
bool is_grapheme_extend(char32_t cp);  // Grapheme_Extend (combining marks and the like)
// Shown as itself in a quoted diagnostic: not a control, format, surrogate, private-use,
// unassigned or separator character (the plain space excepted).
bool is_printable(char32_t cp);

// Splits at runs of White_Space; no empty pieces.
std::vector<std::string_view> split_whitespace(std::string_view s);
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Full case mapping, locale-independent (so "İ" lowers to "i" + U+0307, "ß" uppers to "SS",
// and a final sigma becomes "ς").
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);

// Full case folding, locale-independent: equal for texts that differ only in case, under which
// "ς" and "σ", or "ß" and "ss", are the same letter, as a case-blind file system compares
// names (plain lower-casing does not give that).
std::string case_fold(std::string_view s);

// The comparison form of the speech-text code: lower-cased, with á é í ó ú ñ read as
// a e i o u n. Other marks (ü, à, ç) are kept.
std::string fold(std::string_view s);

// Lengths.
std::size_t char_count(std::string_view s);     // code points
std::size_t utf16_length(std::string_view s);   // UTF-16 code units

bool is_valid_utf8(std::string_view s);

}  // namespace tavlo::core::text
