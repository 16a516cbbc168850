#include "core/stats/tags.h"

#include <limits>

#include "core/text/unicode.h"

namespace tavlo::core::stats {

namespace {

bool is_tag_punctuation(char c) {
  return c == '!' || c == ',' || c == '.' || c == ';' || c == '?' || c == ':';
}

}  // namespace

std::uint32_t count_words(std::string_view text) {
  const auto n = text::split_whitespace(text).size();
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  return n > kMax ? kMax : static_cast<std::uint32_t>(n);
}

std::string trim_tag(std::string_view tag) {
  std::string_view t = text::trim(tag);
  // The punctuation is ASCII, so trimming bytes never splits a character.
  while (!t.empty() && is_tag_punctuation(t.front())) t.remove_prefix(1);
  while (!t.empty() && is_tag_punctuation(t.back())) t.remove_suffix(1);
  return std::string(t);
}

std::string normalize_tag(std::string_view tag) {
  std::string key = trim_tag(tag);
  // The search normalises every word of every entry, so plain ASCII skips the full mapping
  // (whose result it would not change).
  bool ascii = true;
  for (char c : key) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    for (char& c : key)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  } else {
    key = text::to_lower(key);
  }
  if (!key.empty() && key.back() == 's') key.pop_back();
  return key;
}

}  // namespace tavlo::core::stats
