// Cleans a finished transcript of what the speaker did not say: a clause echoed right after
// itself, bracketed tags at the end ("[Music]", "(applause)") and one video-style outro phrase
// at the end ("thank you for watching", "gracias por ver el video", ...).
#pragma once

#include <string>
#include <string_view>

namespace tavlo::core::speech {

// Never changes case, accents or punctuation of what it keeps. An outro phrase is removed only
// when at least one word stays before it; the kept words are then re-joined with single spaces.
std::string filter_hallucinations(std::string_view text);

}  // namespace tavlo::core::speech
