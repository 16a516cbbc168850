/*
 * Checks word cleaning, number-word normalizing and phrase replacement. clean_word fully
 * lower-cases a word and keeps only its letters and digits. normalize_word also maps English and
 * Spanish number words to digits. replace_phrases matches a phrase's words against the text's
 * white-space-separated words by their normal forms and splices in the replacement. The first
 * listed phrase wins, matches never overlap or reach into replacement text, and trailing
 * punctuation stays unless the whole text was one match and bare_when_whole is set.
 */
#include "core/text/phrase_match.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pm = tavlo::core::phrase_match;

namespace {

// Splits the spoken text with phrase_words so phrases can be written as plain strings.
pm::Phrase phrase(std::string_view spoken, std::string replacement) {
  return {pm::phrase_words(spoken), std::move(replacement)};
}

struct WordCase {
  std::string in, clean, normal;
};

TEST(PhraseMatchNormalize, WordForms) {
  // Number words such as twelve, dieciséis with or without its accent, una, cien, ciento and
  // hundred become digits. Words outside that mapping, such as veintiuno, and digits from other
  // scripts stay in their cleaned form.
  const std::vector<WordCase> cases = {
      {"Hello,", "hello", "hello"},
      {"TWELVE", "twelve", "12"},
      {"Dieciséis", "dieciséis", "16"},
      {"dieciseis", "dieciseis", "16"},
      {"una.", "una", "1"},
      {"don't", "dont", "dont"},
      {"e-mail", "email", "email"},
      {"---", "", ""},
      {"", "", ""},
      {"Ñandú", "ñandú", "ñandú"},
      {"veintiuno", "veintiuno", "veintiuno"},
      {"Ciento", "ciento", "100"},
      {"cien!", "cien", "100"},
      {"hundred", "hundred", "100"},
      {"Cero", "cero", "0"},
      {"42,", "42", "42"},
      {"(Two)", "two", "2"},
      {"٣", "٣", "٣"},          // Arabic-Indic digit: numeric, kept, not mapped
      {"ΣΑΣ", "σας", "σας"},    // full lower-casing, final sigma
      {"a\xff" "b", "ab", "ab"},  // an invalid byte is not alphanumeric
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pm::clean_word(c.in), c.clean) << c.in;
    EXPECT_EQ(pm::normalize_word(c.in), c.normal) << c.in;
  }
}

struct ReplaceCase {
  const char* name;
  std::string text;
  std::vector<pm::Phrase> phrases;
  bool bare_when_whole;
  std::string want;
  bool matched;
};

TEST(PhraseMatchReplace, Table) {
  const auto ny = phrase("new york", "New York City");
  const auto addr = phrase("my address", "1 Main St");
  // Kept punctuation is the non-alphanumeric tail of the last matched word: york), keeps ), and a
  // word made only of punctuation keeps all of itself, which is why the dash row gives dash---;
  // leading punctuation such as ( goes with the match.
  const std::vector<ReplaceCase> cases = {
      {"trailing punctuation kept", "i love new york.", {ny}, false, "i love New York City.", true},
      {"white space collapsed around a match", "I  love\nnew   YORK", {ny}, false,
       "I love New York City", true},
      {"punctuation before and inside is dropped", "see (new york), ok", {ny}, false,
       "see New York City), ok", true},
      {"bare when whole", "my address.", {addr}, true, "1 Main St", true},
      {"not whole keeps punctuation", "send my address.", {addr}, true, "send 1 Main St.", true},
      {"dictionary keeps punctuation when whole", "my address.", {addr}, false, "1 Main St.", true},
      {"text digits match phrase words", "call 2 people", {phrase("two people", "a pair")}, false,
       "call a pair", true},
      {"number words match across languages", "Two, dos", {phrase("2", "x")}, false, "x, x", true},
      {"longer phrase first wins", "a b c", {phrase("a b c", "X"), phrase("a b", "Y")}, false, "X",
       true},
      {"list order decides, not length", "a b c", {phrase("a b", "Y"), phrase("a b c", "X")},
       false, "Y c", true},
      {"no match across a replacement", "a b c", {phrase("a b", "X"), phrase("b c", "Y")}, false,
       "X c", true},
      {"replacement text is not rescanned", "a d", {phrase("a", "b c"), phrase("c d", "Q")}, false,
       "b c d", true},
      {"replacement not expanded again", "hi", {phrase("hi", "hi hi")}, false, "hi hi", true},
      {"whole phrase only at word boundaries", "newyork new yorker", {ny}, false,
       "newyork new yorker", false},
      {"no match still collapses white space", "  hello \t there\n", {ny}, false, "hello there",
       false},
      {"empty phrase list returns input unchanged", "  hello \t there\n", {}, false,
       "  hello \t there\n", false},
      {"white space only returns input unchanged", " \n\t ", {ny}, true, " \n\t ", false},
      {"phrase without words never matches", "x y", {pm::Phrase{{}, "Z"}}, false, "x y", false},
      {"punctuation-only words match their empty form", "a --- b", {phrase("---", "dash")}, false,
       "a dash--- b", true},
      {"empty replacement keeps the join", "um hello", {phrase("um", "")}, false, " hello", true},
  };
  // Both the text and the matched flag are checked, since a row with no match can still change the
  // text by collapsing white space.
  for (const auto& c : cases) {
    const pm::Replaced r = pm::replace_phrases(c.text, c.phrases, c.bare_when_whole);
    EXPECT_EQ(r.text, c.want) << c.name;
    EXPECT_EQ(r.matched, c.matched) << c.name;
  }
}

TEST(PhraseMatchReplace, NonBreakingAndOtherUnicodeSpaceSeparates) {
  // U+00A0 and U+2003 are White_Space: they split words like an ordinary space.
  const auto r = pm::replace_phrases("new\u00A0york\u2003now", {phrase("new york", "NYC")}, false);
  // The em space before now comes out as one ordinary space, like any other white space in the
  // output.
  EXPECT_EQ(r.text, "NYC now");
  EXPECT_TRUE(r.matched);
}

}  // namespace
