/*
 * Tests the Unicode text helpers: full case mapping, accent folding, splitting and trimming at
 * Unicode white space, character category predicates, printability, and UTF-8 length, validation
 * and conversion. Most tests loop over a table of cases and stream the input on failure, so a
 * failing check names its row.
 */
#include <gtest/gtest.h>

#include "core/text/unicode.h"

namespace tavlo::core::text {
namespace {

// The mappings are full, not one code point to one: "İ" lowers to two code points (i plus U+0307)
// and "ß" uppers to the two letters "SS".
TEST(Unicode, CaseMapping) {
  struct Case {
    const char* in;
    const char* lower;
    const char* upper;
  };
  const Case cases[] = {
      {"Hello", "hello", "HELLO"},
      {"İ", "i\xCC\x87", "İ"},            // dotted capital I lowers to i + combining dot
      {"ß", "ß", "SS"},                   // full upper-casing grows the string
      {"ÁÉÍÓÚÑ", "áéíóúñ", "ÁÉÍÓÚÑ"},
      {"ΟΔΟΣ", "οδος", "ΟΔΟΣ"},           // final sigma
      {"Ǆ", "ǆ", "Ǆ"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_lower(c.in), c.lower) << c.in;
    EXPECT_EQ(to_upper(c.in), c.upper) << c.in;
  }
  // The Greek word must end in the final form.
  EXPECT_EQ(to_lower("ΟΔΟΣ"), "οδος") << "ς expected";
  // ο and δ each take two bytes in UTF-8, so byte 6 starts the fourth letter; it must be ς
  // (U+03C2), not σ.
  EXPECT_EQ(to_lower("ΟΔΟΣ").substr(6), "ς");
}

// Folding lowercases and drops the acute accent and the tilde, but the rows keep the diaeresis (ü)
// and the grave accent (à) unchanged.
TEST(Unicode, FoldReadsSpanishAccentsAsPlainLetters) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"Añádelo", "anadelo"}, {"ÉXITO", "exito"}, {"Pingüino", "pingüino"},
      {"à la", "à la"},       {"Ñandú", "nandu"}, {"KOBU", "kobu"},
  };
  for (const auto& c : cases) EXPECT_EQ(fold(c.in), c.out) << c.in;
}

// Splitting uses Unicode White_Space, including no-break, ideographic, thin space and U+0085, but
// not U+200B. Runs of white space and white space at either end produce no empty words.
TEST(Unicode, SplitAtUnicodeWhiteSpace) {
  struct Case {
    const char* in;
    std::vector<std::string_view> words;
  };
  const Case cases[] = {
      {"a b", {"a", "b"}},
      {"  a\t\nb  ", {"a", "b"}},
      {"a\u00A0b", {"a", "b"}},    // no-break space
      {"a\u3000b", {"a", "b"}},    // ideographic space
      {"a\u2009b\u0085c", {"a", "b", "c"}},  // thin space, next line
      {"a\u200Bb", {"a\u200Bb"}},  // zero-width space is not white space
      {"", {}},
      {" \u00A0 ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_whitespace(c.in), c.words) << c.in;
}

TEST(Unicode, TrimUsesTheSameWhiteSpace) {
  EXPECT_EQ(trim("\u3000 hola\u00A0\n"), "hola");
  EXPECT_EQ(trim_start("\u00A0x "), "x ");
  EXPECT_EQ(trim_end(" x\u2028"), " x");
  EXPECT_EQ(trim("\u3000"), "");
}

// Ⅻ counts as both alphabetic and numeric, while ½ and ٣ are numeric only.
TEST(Unicode, Categories) {
  struct Case {
    char32_t cp;
    bool alpha, numeric, space;
  };
  const Case cases[] = {
      {U'a', true, false, false},   {U'ñ', true, false, false},  {U'語', true, false, false},
      {U'5', false, true, false},   {U'٣', false, true, false},  // Arabic-Indic three
      {U'Ⅻ', true, true, false},   // Roman numeral: letter number, also Alphabetic
      {U'½', false, true, false},  {U'_', false, false, false}, {U'\u00A0', false, false, true},
      {U'\u3000', false, false, true}, {U'\u200B', false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_alphabetic(c.cp), c.alpha) << static_cast<uint32_t>(c.cp);
    EXPECT_EQ(is_numeric(c.cp), c.numeric) << static_cast<uint32_t>(c.cp);
    EXPECT_EQ(is_whitespace(c.cp), c.space) << static_cast<uint32_t>(c.cp);
    // For every row, is_alphanumeric must equal the OR of the two separate predicates.
    EXPECT_EQ(is_alphanumeric(c.cp), c.alpha || c.numeric);
  }
}

// The plain space is printable, but no-break space, soft hyphen, zero-width space, line separator,
// private use (U+E000) and unassigned U+0378 are not.
TEST(Unicode, PrintableAndGraphemeExtend) {
  for (char32_t c : {U'a', U' ', U'ñ', U'語', U'😀', U'-'}) EXPECT_TRUE(is_printable(c)) << static_cast<uint32_t>(c);
  for (char32_t c : {U'\n', U'\u00A0', U'\u00AD', U'\u200B', U'\u2028', U'\uE000', U'\u0378'})
    EXPECT_FALSE(is_printable(c)) << static_cast<uint32_t>(c);
  EXPECT_TRUE(is_grapheme_extend(U'\u0301'));
  EXPECT_FALSE(is_grapheme_extend(U'e'));
}

TEST(Unicode, LengthsAndInvalidBytes) {
  // "añ😀" holds three code points; in UTF-16 the emoji needs a surrogate pair, giving 1 + 1 + 2 =
  // 4 units.
  EXPECT_EQ(char_count("añ😀"), 3u);
  EXPECT_EQ(utf16_length("añ😀"), 4u);
  EXPECT_TRUE(is_valid_utf8("añ😀"));
  EXPECT_FALSE(is_valid_utf8("a\xff"));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // an encoded surrogate
  // The literal is split so that 'b' is not read as another hex digit of \xff; the lone invalid
  // byte becomes a single U+FFFD between the letters.
  EXPECT_EQ(decode("a\xff" "b"), (std::u32string{U'a', 0xFFFD, U'b'}));
  EXPECT_EQ(encode(U"añ😀"), "añ😀");
}

}  // namespace
}  // namespace tavlo::core::text
