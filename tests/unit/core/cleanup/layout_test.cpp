/*
 * Tests the spoken layout-command pipeline from both ends. It checks the phrase table that pairs
 * each wake form with each spoken command, and how pre_normalize_layout swaps a spoken command for
 * a padded [[NP]] or [[NL]] marker at the same spot. It then checks how post_process turns markers
 * into real line breaks and tidies the result. Smaller checks cover edit_distance over code
 * points, fence stripping, and counting and locating markers by byte offset.
 */
#include "core/cleanup/layout.h"

#include <gtest/gtest.h>

#include "core/cleanup/layout_phrases.h"

namespace tavlo::core::cleanup {
namespace {

// Rows are grouped by wake form, with six commands per form in a fixed order, so row f * 6 + c
// holds form f with command c. The three rows that follow are outside that pattern.
TEST(LayoutPhrases, TableHasEveryFormWithSixCommandsThenThreeExtras) {
  const std::vector<std::string_view> forms = {"kobu", "kobby", "koru",  "ku ku", "ke ke",
                                               "kobo", "koboy", "kobo-y", "gobu", "kowu",
                                               "kobie", "kobut", "kobuk", "kobe", "kb"};
  EXPECT_EQ(std::vector<std::string_view>(layout_wake_forms().begin(), layout_wake_forms().end()),
            forms);
  const auto& table = layout_phrase_table();
  // 15 forms times 6 commands is 90 rows, plus the 3 extras, gives 93.
  ASSERT_EQ(table.size(), 93u);
  std::size_t paragraphs = 0;
  for (const auto& row : table) paragraphs += row.kind == LayoutBreak::Paragraph;
  // Each form has three paragraph commands, so 45 come from the grid; "meet ke new paragraph"
  // makes 46. The remaining 47 are 45 line commands plus "meet ke new line" and "kobu newline".
  EXPECT_EQ(paragraphs, 46u);
  EXPECT_EQ(table.size() - paragraphs, 47u);

  const std::pair<std::string_view, LayoutBreak> commands[] = {
      {"new paragraph", LayoutBreak::Paragraph}, {"nuevo párrafo", LayoutBreak::Paragraph},
      {"nuevo parrafo", LayoutBreak::Paragraph}, {"new line", LayoutBreak::Line},
      {"nueva línea", LayoutBreak::Line},        {"nueva linea", LayoutBreak::Line}};
  for (std::size_t f = 0; f < forms.size(); ++f)
    for (std::size_t c = 0; c < 6; ++c) {
      // For example, form 3 ("ku ku") with command 4 ("nueva línea") is row 22.
      const auto& row = table[f * 6 + c];
      EXPECT_EQ(row.phrase, std::string(forms[f]) + " " + std::string(commands[c].first));
      EXPECT_EQ(row.kind, commands[c].second);
    }
  EXPECT_EQ(table[90].phrase, "meet ke new paragraph");
  EXPECT_EQ(table[91].phrase, "meet ke new line");
  // The single word "newline" exists only as this extra row, and it maps to a line break.
  EXPECT_EQ(table[92].phrase, "kobu newline");
  EXPECT_EQ(table[92].kind, LayoutBreak::Line);

  // The fuzzy list holds 12 of the 15 forms and leaves out the spaced and hyphenated ones. It is
  // compared as a vector, so its order counts: here the longer forms come first.
  const std::vector<std::string_view> fuzzy = {"kobby", "koboy", "kobie", "kobut", "kobuk", "koru",
                                               "kobo",  "gobu",  "kowu",  "kobe",  "kobu",  "kb"};
  EXPECT_EQ(std::vector<std::string_view>(fuzzy_wake_list().begin(), fuzzy_wake_list().end()),
            fuzzy);
}

// One input/expected pair, shared by the pre-normalize and post-process tables.
struct Case {
  std::string_view input;
  std::string_view expected;
};

// A wake form counts only at the start of a word, and the command must be whole words: "takobu",
// "kobunew" and "new lines" are left as they are. Punctuation after the command, such as "." or
// "!", is kept after the marker. A wake form followed by only "nuevo" or "nueva" is not a command.
TEST(PreNormalizeLayout, SpokenCommandsBecomePaddedMarkers) {
  const Case cases[] = {
      // The space before the command stays, the one after it is consumed.
      {"Hello kobu new paragraph how are you", "Hello  [[NP]] how are you"},
      {"KOBU Nuevo Párrafo listo", " [[NP]] listo"},
      {"uno kobu, nuevo parrafo dos", "uno  [[NP]] dos"},
      // Fuzzy Spanish pass: near misses of "línea" and "párrafo".
      {"kobu nueva linia adiós", " [[NL]] adiós"},
      {"kobu nuevo para fo listo", " [[NP]] listo"},
      {"kobu nueva parafo x", " [[NP]] x"},  // the first word does not decide the kind
      {"Kobu, Nuevo Párrafo.", " [[NP]] ."},
      {"gobu no línea fin", " [[NL]] fin"},
      {"kb novo parrafo", " [[NP]] "},
      // English is left to the table, which allows punctuation between words.
      {"Kobu, new line!", " [[NL]] !"},
      {"ku ku new line x", " [[NL]] x"},
      {"kobo-y new paragraph x", " [[NP]] x"},
      {"meet ke new paragraph x", " [[NP]] x"},
      {"kobu newline x", " [[NL]] x"},
      // Not commands.
      {"kobu new pair graph", "kobu new pair graph"},
      {"takobu new line", "takobu new line"},
      {"kobu new lines", "kobu new lines"},
      {"kobu nuevo", "kobu nuevo"},
      {"kobu nueva", "kobu nueva"},
      {"kobu nuevo sol", "kobu nuevo sol"},
      {"kobunew line", "kobunew line"},
      {"", ""},
  };
  // The input is streamed on failure so the failing row can be named.
  for (const Case& c : cases) EXPECT_EQ(pre_normalize_layout(c.input), c.expected) << c.input;
}

// Each command is replaced where it stands, and non-ASCII text before a command passes through
// unchanged.
TEST(PreNormalizeLayout, MarkersStayWhereTheyWereSpoken) {
  EXPECT_EQ(pre_normalize_layout("a kobu new line b kobu new paragraph c"),
            "a  [[NL]] b  [[NP]] c");
  EXPECT_EQ(pre_normalize_layout("héllo ñandú kobe nueva línea"), "héllo ñandú  [[NL]] ");
}

// The strings are UTF-32, so an accented letter is one unit. "párrafo" against "parrafo" is a
// single substitution, and "para" needs three insertions (r, f, o) to become "parrafo".
TEST(EditDistance, CountsCharactersNotBytes) {
  EXPECT_EQ(edit_distance(U"linia", U"linea"), 1u);
  EXPECT_EQ(edit_distance(U"para", U"parrafo"), 3u);
  EXPECT_EQ(edit_distance(U"para", U"linea"), 4u);
  EXPECT_EQ(edit_distance(U"párrafo", U"parrafo"), 1u);
  EXPECT_EQ(edit_distance(U"", U"abc"), 3u);
}

// post_process does several things, as these rows show. It strips a fence and handles spoken
// commands that are still in words. It drops the padding and punctuation that follow a marker, so
// "[[NL]]. two" becomes a line feed and "two". It also collapses runs of blank lines to one, trims
// the ends, and drops markers at either end.
TEST(PostProcess, MarkersBecomeBreaksAndLinesAreTidied) {
  const Case cases[] = {
      {"Hello  [[NP]] how are you", "Hello\n\nhow are you"},
      {"```text\nHola [[NL]] , qué tal\n```", "Hola\nqué tal"},
      {"a\n\n\n\nb", "a\n\nb"},
      {"\n\n a \n", "a"},
      {"one [[NL]]. two [[NL]] ?! three.", "one\ntwo\nthree."},
      {"Done kobu new paragraph next", "Done\n\nnext"},
      {"[[NP]] start", "start"},
      {"end [[NP]]", "end"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(post_process(c.input), c.expected) << c.input;
}

// A fence is removed only when the backticks are followed by a line feed. The info word after them
// goes too, a missing closing fence is tolerated, and backticks inside the body stay. Surrounding
// whitespace is trimmed whether or not a fence is found.
TEST(StripCodeFence, OnlyAFenceWithALineFeedIsRemoved) {
  EXPECT_EQ(strip_code_fence("  ```text\nbody\n```  "), "body");
  EXPECT_EQ(strip_code_fence("```\nbody without close  "), "body without close");
  EXPECT_EQ(strip_code_fence("```\n```"), "");
  EXPECT_EQ(strip_code_fence("  ```inline```  "), "```inline```");
  EXPECT_EQ(strip_code_fence("```\na ``` b\n```"), "a ``` b");
  EXPECT_EQ(strip_code_fence("  plain  "), "plain");
}

// Positions are half-open byte ranges, and each marker spans six bytes. Adjacent markers share a
// boundary at 19. Brackets that do not form a whole marker are not counted.
TEST(Markers, CountedAndLocatedInBytes) {
  const std::string text = "añ [[NL]] b [[NP]][[NL]] c";
  EXPECT_EQ(count_layout_markers(text), 3u);
  const auto positions = marker_positions(text);
  ASSERT_EQ(positions.size(), 3u);
  // "añ " is four bytes.
  EXPECT_EQ(positions[0], std::make_pair(std::size_t{4}, std::size_t{10}));
  EXPECT_EQ(positions[1], std::make_pair(std::size_t{13}, std::size_t{19}));
  EXPECT_EQ(positions[2], std::make_pair(std::size_t{19}, std::size_t{25}));
  EXPECT_EQ(count_layout_markers("[[NP] [NL]]"), 0u);
}

}  // namespace
}  // namespace tavlo::core::cleanup
