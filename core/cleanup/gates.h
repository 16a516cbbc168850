// The last step of cleanup: compare the model's cleaned text with the uncleaned baseline and
// accept it, or reject it when the model answered instead of cleaning, dropped a link, an
// address or a number, cut the text short, padded it, or rewrote it into other words.
// Arithmetic is in 32-bit floats so the thresholds behave the same everywhere.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "core/settings/settings.h"

namespace tavlo::core::cleanup::gates {

using settings::CleanupLevel;

struct Accept {
  bool operator==(const Accept&) const = default;
};
struct NovelWords {
  float ratio;
  float limit;
  bool operator==(const NovelWords&) const = default;
};
struct ProtectedTokenDropped {
  std::string token;
  bool operator==(const ProtectedTokenDropped&) const = default;
};
struct TooShort {
  float shrink;
  bool operator==(const TooShort&) const = default;
};
struct TooLong {
  bool operator==(const TooLong&) const = default;
};
struct AssistantPreamble {
  std::string phrase;
  bool operator==(const AssistantPreamble&) const = default;
};

using GateVerdict =
    std::variant<Accept, NovelWords, ProtectedTokenDropped, TooShort, TooLong, AssistantPreamble>;

inline bool accepted(const GateVerdict& v) { return std::holds_alternative<Accept>(v); }

struct LevelLimits {
  float shrink;
  float novel_words;
};
inline constexpr float kGrowthLimit = 1.6f;

// The limits of a judged level (none is never judged and gets the loosest).
LevelLimits limits_for(CleanupLevel level);

// `raw` is the baseline, `cleaned` the model's text after marker repair and post-processing.
GateVerdict evaluate(std::string_view raw, std::string_view cleaned, CleanupLevel level);

// ASCII punctuation trimmed from both ends, then lower-cased ("Don't," gives "don't").
std::string comparison_word(std::string_view word);

}  // namespace tavlo::core::cleanup::gates
