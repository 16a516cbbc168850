// Layout markers: a spoken "new paragraph" or "new line" becomes a marker before the cleanup
// model sees the text (the model is told to keep markers in place), and every marker becomes
// a real line break in the final text. Positions are byte offsets into UTF-8 text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavlo::core::cleanup {

inline constexpr std::string_view kParagraphMarker = "[[NP]]";
inline constexpr std::string_view kLineMarker = "[[NL]]";

// Replaces every spoken layout command (matched with case and the Spanish accents folded,
// punctuation allowed between its words, whole words only) by `paragraph` or `line`, and
// drops one space that follows it.
std::string replace_layout_phrases(std::string_view text, std::string_view paragraph,
                                   std::string_view line);

// Spoken layout commands become " [[NP]] " / " [[NL]] ". A forgiving pass first catches
// Spanish commands the recogniser misspelt ("nueva linia", "nuevo para fo").
std::string pre_normalize_layout(std::string_view text);

// Turns markers and any spoken layout commands left into line breaks, drops the model's code
// fence, trims each line and its leading punctuation, and collapses runs of blank lines.
std::string post_process(std::string_view text);

// The body of a fenced answer ("```lang\n...\n```"); any other text trimmed.
std::string strip_code_fence(std::string_view text);

std::size_t count_layout_markers(std::string_view text);

// Byte ranges [start, end) of every marker, ordered by start.
std::vector<std::pair<std::size_t, std::size_t>> marker_positions(std::string_view text);

// Levenshtein distance over characters.
std::size_t edit_distance(std::u32string_view a, std::u32string_view b);

}  // namespace tavlo::core::cleanup
