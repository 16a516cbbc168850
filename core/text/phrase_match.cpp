/*
 * Normalises spoken words to a comparison form (Unicode alphanumerics, lower-cased, then number
 * words as digits) and rewrites texts by matching phrases against those forms. replace_phrases
 * normalises every input word once, then at each position takes the first phrase in list order
 * whose words all match, so the longest-first order from sort_longest_first settles overlaps. A
 * matched run becomes the replacement plus the punctuation after its last word, and unmatched
 * words are copied as written.
 */
#include "core/text/phrase_match.h"

#include <algorithm>
#include <utility>

#include "core/text/unicode.h"

namespace tavlo::core::phrase_match {
namespace {

struct NumberWord {
  std::string_view word;
  std::string_view digits;
};

// Looked up by exact equality with the clean_word form, so "dieciseis" and "dieciséis" each need a
// row; a compound such as "twenty one" stays two words, "20" and "1".
constexpr NumberWord kNumberWords[] = {
    {"zero", "0"},        {"cero", "0"},
    {"one", "1"},         {"uno", "1"},          {"una", "1"},
    {"two", "2"},         {"dos", "2"},
    {"three", "3"},       {"tres", "3"},
    {"four", "4"},        {"cuatro", "4"},
    {"five", "5"},        {"cinco", "5"},
    {"six", "6"},         {"seis", "6"},
    {"seven", "7"},       {"siete", "7"},
    {"eight", "8"},       {"ocho", "8"},
    {"nine", "9"},        {"nueve", "9"},
    {"ten", "10"},        {"diez", "10"},
    {"eleven", "11"},     {"once", "11"},
    {"twelve", "12"},     {"doce", "12"},
    {"thirteen", "13"},   {"trece", "13"},
    {"fourteen", "14"},   {"catorce", "14"},
    {"fifteen", "15"},    {"quince", "15"},
    {"sixteen", "16"},    {"dieciseis", "16"},   {"dieciséis", "16"},
    {"seventeen", "17"},  {"diecisiete", "17"},
    {"eighteen", "18"},   {"dieciocho", "18"},
    {"nineteen", "19"},   {"diecinueve", "19"},
    {"twenty", "20"},     {"veinte", "20"},
    {"thirty", "30"},     {"treinta", "30"},
    {"forty", "40"},      {"cuarenta", "40"},
    {"fifty", "50"},      {"cincuenta", "50"},
    {"sixty", "60"},      {"sesenta", "60"},
    {"seventy", "70"},    {"setenta", "70"},
    {"eighty", "80"},     {"ochenta", "80"},
    {"ninety", "90"},     {"noventa", "90"},
    {"hundred", "100"},   {"cien", "100"},       {"ciento", "100"},
};

// The part of a word after its last alphanumeric character, as written.
std::string_view trailing_punctuation(std::string_view word) {
  // Starting at 0 returns the whole word when it has no alphanumeric at all, e.g. "!?" gives "!?";
  // for "yes!!" the last letter ends at byte 3, so "!!" is returned.
  std::size_t end_of_last = 0;
  for (std::size_t pos = 0; pos < word.size();) {
    const char32_t cp = text::next_code_point(word, pos);
    if (text::is_alphanumeric(cp)) end_of_last = pos;
  }
  return word.substr(end_of_last);
}

}  // namespace

std::string clean_word(std::string_view word) {
  std::string kept;
  kept.reserve(word.size());
  for (std::size_t pos = 0; pos < word.size();) {
    const std::size_t at = pos;
    const char32_t cp = text::next_code_point(word, pos);
    // Copy the original bytes: an invalid byte decodes as U+FFFD, which is not alphanumeric.
    if (text::is_alphanumeric(cp)) kept.append(word.substr(at, pos - at));
  }
  return text::to_lower(kept);
}

std::string normalize_word(std::string_view word) {
  std::string cleaned = clean_word(word);
  // A linear scan; a word not in the table keeps its cleaned form, e.g. "Twelve," becomes "12" and
  // "Casa!" becomes "casa".
  for (const auto& n : kNumberWords)
    if (n.word == cleaned) return std::string(n.digits);
  return cleaned;
}

std::vector<std::string> phrase_words(std::string_view phrase) {
  std::vector<std::string> out;
  for (std::string_view piece : text::split_whitespace(phrase)) out.push_back(normalize_word(piece));
  return out;
}

void sort_longest_first(std::vector<Phrase>& phrases) {
  std::stable_sort(phrases.begin(), phrases.end(), [](const Phrase& a, const Phrase& b) {
    return a.words.size() > b.words.size();
  });
}

Replaced replace_phrases(std::string_view input, const std::vector<Phrase>& phrases,
                         bool bare_when_whole) {
  Replaced result{std::string(input), false};
  if (phrases.empty()) return result;
  // The original pieces are kept so that unmatched words are copied with their case and
  // punctuation, while matching uses only the normalised forms.
  const std::vector<std::string_view> words = text::split_whitespace(input);
  if (words.empty()) return result;

  std::vector<std::string> forms;
  forms.reserve(words.size());
  for (std::string_view w : words) forms.push_back(normalize_word(w));

  auto matches_at = [&](const Phrase& p, std::size_t i) {
    // An empty phrase would match at every word without consuming any, so i would never advance;
    // the size test subtracts because i is always below words.size() here.
    if (p.words.empty() || p.words.size() > words.size() - i) return false;
    for (std::size_t k = 0; k < p.words.size(); ++k)
      if (p.words[k] != forms[i + k]) return false;
    return true;
  };

  std::string out;
  out.reserve(input.size());
  std::size_t i = 0;
  while (i < words.size()) {
    if (i > 0) out.push_back(' ');  // pieces are joined by single spaces
    const Phrase* hit = nullptr;
    for (const Phrase& p : phrases) {
      if (matches_at(p, i)) {
        hit = &p;
        break;
      }
    }
    if (hit == nullptr) {
      out.append(words[i]);
      ++i;
      continue;
    }
    const std::size_t n = hit->words.size();
    result.matched = true;
    out.append(hit->replacement);
    // With bare_when_whole, input "Sign off." and phrase ["sign","off"] give only the replacement,
    // while "please sign off." gives "please " + replacement + ".".
    const bool whole = i == 0 && i + n == words.size();
    if (!(bare_when_whole && whole)) out.append(trailing_punctuation(words[i + n - 1]));
    i += n;
  }
  result.text = std::move(out);
  return result;
}

}  // namespace tavlo::core::phrase_match
