/*
 * Guesses which context a spoken instruction needs by turning it into folded alphanumeric words
 * and matching them against English and Spanish stems. classify tries the lists in a fixed
 * priority: screenshot, PDF, reading, editing, then verbs that act on something, then composing. A
 * composing word's result depends on whether a demonstrative such as "this" appears, and anything
 * unmatched stays undecided.
 */
#include "core/cloud/intent.h"

#include <span>
#include <string>
#include <vector>

#include "core/text/unicode.h"

namespace tavlo::core::cloud::intent {

namespace {

using Stems = std::span<const std::string_view>;

// Stems match as word prefixes, so "screenshot" and "screens" both hit "screen". They are written
// without accents to match the folded words.
constexpr std::string_view kScreenshotStems[] = {"screen", "chart", "graph", "diagram",
                                    "pantall", "grafic", "captur"};
constexpr std::string_view kPdfStems[] = {"pdf", "document", "archiv"};
constexpr std::string_view kReadStems[] = {"summar", "resum",   "explain", "explic", "describ",
                              "analyze", "analyse", "analiz",  "critic", "compar"};
constexpr std::string_view kEditStems[] = {
    "rewrite",  "reword",    "rephrase",  "short",    "lengthen", "expand",   "fix",
    "correct",  "formal",    "polish",    "tighten",  "translate", "proofread", "punctuat",
    "capitaliz", "capitalis", "casual",   "concis",   "simplif",  "reescrib", "reformul",
    "reescrit", "acort",     "alarg",     "ampli",    "formaliz", "traduc",   "corrig",
    "correg",   "arregl",    "pul",       "puntu",    "simplific", "sencill"};
constexpr std::string_view kComposeStems[] = {"draft", "write", "compose", "generate", "brainstorm", "outline",
                                 "gener", "redact", "escrib", "compon",   "borrador"};
constexpr std::string_view kDemonstratives[] = {"it",  "this", "that", "these", "those", "eso",   "esa",  "ese",
                                   "esto", "esta", "este", "esos", "esas",  "estos", "estas"};

// Alphanumeric characters only, lower-cased, with the Spanish accents read plainly.
std::vector<std::string> words_of(std::string_view instruction) {
  std::vector<std::string> words;
  for (std::string_view piece : text::split_whitespace(instruction)) {
    std::u32string kept;
    // Punctuation inside a piece is dropped rather than splitting it, so "it," becomes "it" and
    // "don't" becomes "dont". A piece with no alphanumerics yields no word at all.
    for (char32_t cp : text::decode(piece))
      if (text::is_alphanumeric(cp)) kept.push_back(cp);
    std::string word = text::fold(text::encode(kept));
    if (!word.empty()) words.push_back(std::move(word));
  }
  return words;
}

bool any_starts_with(const std::vector<std::string>& words, Stems stems) {
  for (const std::string& w : words)
    for (std::string_view stem : stems)
      if (std::string_view(w).starts_with(stem)) return true;
  return false;
}

bool is_one_of(std::string_view word, Stems set) {
  for (std::string_view s : set)
    if (word == s) return true;
  return false;
}

// "make it", "hazlo", "ponle", "vuélvelo", "conviértelo": a verb that acts on something
// shown. The bare verb counts only when something is pointed at.
bool acts_on_something(std::string_view w, bool demonstrative) {
  // Length is counted in code points. "make" alone (4) needs a demonstrative while "makeit" (6)
  // does not, and "hazlo" (5) passes the haz test on its own.
  const std::size_t n = text::char_count(w);
  if (w.starts_with("make") && (n > 4 || demonstrative)) return true;
  if ((w.starts_with("haz") || w.starts_with("pon")) && (n >= 4 || demonstrative)) return true;
  if (w.starts_with("vuelv") && (n > 5 || demonstrative)) return true;
  if (w.starts_with("conviert") && (n > 8 || demonstrative)) return true;
  return false;
}

}  // namespace

std::optional<CloudIntent> classify(std::string_view instruction) {
  const std::vector<std::string> words = words_of(instruction);
  if (words.empty()) return std::nullopt;
  // Order settles overlaps: "summarise the pdf" is Pdf rather than Selection, because the PDF
  // stems are checked before the reading stems.
  if (any_starts_with(words, kScreenshotStems)) return CloudIntent::Screenshot;
  if (any_starts_with(words, kPdfStems)) return CloudIntent::Pdf;
  if (any_starts_with(words, kReadStems)) return CloudIntent::Selection;
  if (any_starts_with(words, kEditStems)) return CloudIntent::Selection;
  bool demonstrative = false;
  // Demonstratives must equal a whole word, unlike stems, so "it" does not fire inside "item".
  for (const std::string& w : words) demonstrative = demonstrative || is_one_of(w, kDemonstratives);
  for (const std::string& w : words)
    if (acts_on_something(w, demonstrative)) return CloudIntent::Selection;
  if (any_starts_with(words, kComposeStems))
    return demonstrative ? CloudIntent::Selection : CloudIntent::JustAnswer;
  return std::nullopt;
}

}  // namespace tavlo::core::cloud::intent
