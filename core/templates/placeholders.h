// Placeholders: a variable's name between double braces, {{client}}. One left-to-right scan
// finds each "{{", then the next "}}"; the name is what lies between, trimmed of Unicode
// White_Space. No nesting, no escape: "{{a {{b}}" names "a {{b", and an unterminated "{{"
// is plain text. Names compare byte for byte, so Client and client are two variables.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavlo::core::templates {

// A variable's value, keyed by its name exactly as the template spells it.
using Values = std::unordered_map<std::string, std::string>;

// Put into a DOCX's scanned text at each paragraph start (U+E000, private use): a name that
// holds it crosses a paragraph boundary and is no variable.
inline constexpr std::string_view kParagraphMark = "\xEE\x80\x80";

struct PlaceholderMatch {
  std::size_t start = 0;    // offset of the "{{"
  std::size_t end = 0;      // offset just after the "}}"
  std::string_view inner;   // between the braces, untrimmed
  std::string_view name;    // `inner` trimmed
};

// Every placeholder of `text`, left to right, empty names included.
std::vector<PlaceholderMatch> find_placeholders(std::string_view text);

// The distinct non-empty names of `text` in order of first appearance, leaving out any name
// that holds the paragraph mark.
std::vector<std::string> scan_placeholders(std::string_view text);

// `text` with every placeholder whose name has a value replaced by that value, verbatim (a
// value is never filled again); the others stay exactly as written, spacing inside included.
std::string fill_text(std::string_view text, const Values& values);

}  // namespace tavlo::core::templates
