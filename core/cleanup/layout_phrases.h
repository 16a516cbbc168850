// The spoken layout commands: the wake word (or one of its misheard forms) followed by
// "new paragraph" / "new line" in English or Spanish. Data only; layout.cpp does the matching.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavlo::core::cleanup {

enum class LayoutBreak { Paragraph, Line };

struct LayoutPhrase {
  std::string phrase;  // words separated by single spaces, in the order they are spoken
  LayoutBreak kind;
};

// The canonical wake word first, then the misheard forms the layout commands accept.
std::span<const std::string_view> layout_wake_forms();

// Every accepted layout command, in order of preference (93 rows).
const std::vector<LayoutPhrase>& layout_phrase_table();

// Wake forms tried by the forgiving Spanish pass, longest first (12 entries).
std::span<const std::string_view> fuzzy_wake_list();

}  // namespace tavlo::core::cleanup
