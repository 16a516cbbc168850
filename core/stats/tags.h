// Words and tags of the dictation history. Tags are compared by a loose key (case, the
// punctuation ! , . ; ? : at either end and one final s do not matter) so that a spoken
// "Meetings!" finds what was typed as "meeting"; the search compares each word by that key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavlo::core::stats {

// Maximal runs of non-white-space characters (Unicode White_Space, so U+00A0 and U+3000
// separate words too).
std::uint32_t count_words(std::string_view text);

// White space off both ends, then the characters ! , . ; ? : off both ends. White space that
// the second step uncovers stays ("Done ." gives "Done ").
std::string trim_tag(std::string_view tag);

// trim_tag, fully lower-cased, one final "s" removed.
std::string normalize_tag(std::string_view tag);

}  // namespace tavlo::core::stats
