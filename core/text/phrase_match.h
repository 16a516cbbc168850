// Loose phrase matching for the dictionary and the snippets: spoken words compare without
// regard to case, punctuation or spelled-out numbers (English and Spanish, 0-20, tens, 100),
// but only whole words are replaced and the punctuation after the last replaced word stays.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavlo::core::phrase_match {

// One replacement rule. `words` are already in comparison form (normalize_word).
struct Phrase {
  std::vector<std::string> words;
  std::string replacement;
};

// The Unicode alphanumeric characters of `word`, fully lower-cased; nothing else.
// The command grammar and the reminder-time parser compare words in this form.
std::string clean_word(std::string_view word);

// clean_word, then a number word ("twelve", "doce") becomes its digits ("12").
std::string normalize_word(std::string_view word);

// A phrase's words as callers build them: split at white space, each piece normalised.
std::vector<std::string> phrase_words(std::string_view phrase);

// Orders a phrase list the way replace_phrases wants it: longest phrase first, phrases of
// equal length keeping the order they were added in (the earlier one wins).
void sort_longest_first(std::vector<Phrase>& phrases);

struct Replaced {
  std::string text;
  // True only when at least one phrase was replaced. The text alone cannot tell: white space
  // is collapsed whenever there is a phrase list and a word, match or not.
  bool matched = false;
};

// Rewrites `text` with `phrases`, tried in list order at each word (callers sort longest
// first). The words are re-joined with single spaces; an empty list or a text without words
// comes back unchanged. With `bare_when_whole`, a match covering the whole text drops the
// trailing punctuation so a snippet spoken alone expands to exactly its text.
Replaced replace_phrases(std::string_view text, const std::vector<Phrase>& phrases,
                         bool bare_when_whole);

}  // namespace tavlo::core::phrase_match
