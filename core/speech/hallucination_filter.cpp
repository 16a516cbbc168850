#include "core/speech/hallucination_filter.h"

#include <vector>

#include "core/incremental_dedup/incremental_dedup.h"
#include "core/text/unicode.h"

namespace tavlo::core::speech {
namespace {

// Checked in this order; longer phrases come before their own tails ("bye bye" before "bye").
constexpr std::string_view kOutros[] = {
    "thank you for watching",
    "thanks for watching",
    "thank you",
    "thanks",
    "please subscribe",
    "see you next time",
    "bye bye",
    "bye",
    "yes",
    "gracias por ver el video",
    "gracias por ver",
    "gracias por suscribirte",
    "suscríbete",
    "nos vemos la próxima",
    "nos vemos",
    "chao chao",
    "chao",
    "adiós",
    "sí",
};

std::size_t word_count(std::string_view phrase) {
  std::size_t n = 1;
  for (char c : phrase) n += c == ' ';
  return n;
}

// Strips edge characters that are neither letters nor digits ("¡Nos" -> "Nos", "yes." ->
// "yes") and lower-cases; inner punctuation stays ("thank-you").
std::string outro_form(std::string_view word) {
  std::size_t begin = word.size(), end = 0;
  for (std::size_t pos = 0; pos < word.size();) {
    const std::size_t at = pos;
    if (text::is_alphanumeric(text::next_code_point(word, pos))) {
      if (begin == word.size()) begin = at;
      end = pos;
    }
  }
  if (begin >= end) return {};
  return text::to_lower(word.substr(begin, end - begin));
}

std::string join(const std::vector<std::string_view>& words, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out.push_back(' ');
    out.append(words[i]);
  }
  return out;
}

// Removes tags at the very end, one after another. A trailing group holding a second closer
// ("[a] b]") is left alone: it is not one tag.
std::string_view strip_trailing_tags(std::string_view s) {
  while (true) {
    s = text::trim_end(s);
    if (s.empty()) return s;
    const char closer = s.back();
    char opener;
    if (closer == ']') opener = '[';
    else if (closer == ')') opener = '(';
    else return s;
    const std::size_t open = s.rfind(opener);
    if (open == std::string_view::npos) return s;
    std::size_t closers = 0;
    for (std::size_t i = open; i < s.size(); ++i) closers += s[i] == closer;
    if (closers != 1) return s;
    s = s.substr(0, open);
  }
}

}  // namespace

std::string filter_hallucinations(std::string_view input) {
  const std::string deduped = incremental_dedup::dedup_adjacent_repeated_clause(text::trim(input));
  const std::string_view kept = strip_trailing_tags(deduped);

  const std::vector<std::string_view> words = text::split_whitespace(kept);
  const std::size_t m = words.size();
  for (std::string_view phrase : kOutros) {
    const std::size_t j = word_count(phrase);
    if (j >= m) continue;
    std::string tail;
    for (std::size_t i = m - j; i < m; ++i) {
      if (i > m - j) tail.push_back(' ');
      tail += outro_form(words[i]);
    }
    if (tail == phrase) return join(words, m - j);
  }
  return std::string(text::trim_end(kept));
}

}  // namespace tavlo::core::speech
