/*
 * Pins the command grammar tables by row count and by a SHA-256 of a text listing of each table.
 * Any change to a table's words, their order or their commands therefore changes a golden value,
 * and the count and hash must be updated together. Further tests check that no earlier argument
 * row is a word-prefix of a later one, and they fix the smaller word lists and misheard wake
 * forms.
 */
#include "core/command/grammar_tables.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/sha256_hex.h"

namespace tavlo::core::command {
namespace {

using test::sha256_hex;

// One row per line: "kobu open tasks => PullUp(Tasks)".
std::string listing(const std::vector<CommandPhrase>& rows) {
  // Rows are joined by newlines with none at the end and words by single spaces, so the hash
  // depends on exact spacing.
  std::string out;
  for (const CommandPhrase& row : rows) {
    if (!out.empty()) out += '\n';
    for (std::size_t i = 0; i < row.words.size(); ++i) out += (i ? " " : "") + row.words[i];
    out += " => " + describe(row.command);
  }
  return out;
}

TEST(GrammarTables, RowCountsAndGoldenListings) {
  struct Golden {
    const char* name;
    const std::vector<CommandPhrase>& rows;
    std::size_t count;
    std::string_view sha256;
  };
  const Golden goldens[] = {
      {"exact english", exact_table(false), 41, "90d4d707e20e81ae455413fecd91e5acec517aab84602274245490871f695245"},
      {"exact spanish", exact_table(true), 68, "3ddd6760e2a08ef547654a2897f7cd0464e15fdfaa532934e474bd62ff0ad5e8"},
      {"argument english", argument_table(false), 23, "831ae5cd620f819e09c1f65e388ef15929c3ea6900b39cb6611a0414f73ee0e1"},
      {"argument spanish", argument_table(true), 55, "b915c29e6a44f575fdc1f9273b517ebec8d0fee622fdaae13bd2a894810bf817"},
      {"after maybe exact", after_maybe_exact_table(), 14, "fe09076b4d3834e1be44bd92c660a55c38908aa179cf656425692751f8545d02"},
      {"after maybe argument", after_maybe_argument_table(), 8, "fd054059fb6cfb657de2bd008452007e213c2cdf4a59f4c275b4ef75bb2b6316"},
      {"mode switch english", mode_switch_table(false), 3, "c149cc206092a34771d5d7f88af82dd567604823d601f0c1f5bd33fa1bb99ba5"},
      {"mode switch spanish", mode_switch_table(true), 11, "c92311d527768c36db747315702dd38bd0882cb82134c8275de668c7d47154f6"},
  };
  for (const Golden& g : goldens) {
    EXPECT_EQ(g.rows.size(), g.count) << g.name;
    const std::string text = listing(g.rows);
    // On a mismatch, the whole listing is printed so the changed rows can be compared by eye.
    EXPECT_EQ(sha256_hex(text), g.sha256) << g.name << ":\n" << text;
  }
  // Two spot rows give readable anchors next to the opaque hashes.
  EXPECT_EQ(listing({exact_table(false)[11]}), "kobu lyft => Transform(bullets)");
  EXPECT_EQ(listing({exact_table(true)[31]}), "kobu abre tareas => PullUp(Tasks)");
}

// For each language, every pair i < j is checked: the earlier row must not be a strict word-prefix
// of a later row, and equal lengths never count.
TEST(GrammarTables, LongerArgumentPhrasesComeBeforeTheirBeginnings) {
  for (bool spanish : {false, true}) {
    const auto& rows = argument_table(spanish);
    for (std::size_t i = 0; i < rows.size(); ++i)
      for (std::size_t j = i + 1; j < rows.size(); ++j) {
        const auto& shorter = rows[i].words;
        const auto& longer = rows[j].words;
        const bool begins = shorter.size() < longer.size() &&
                            std::equal(shorter.begin(), shorter.end(), longer.begin());
        EXPECT_FALSE(begins) << listing({rows[i]}) << " shadows " << listing({rows[j]});
      }
  }
}

TEST(GrammarTables, WordListsAndWakeForms) {
  const std::vector<std::string_view> misheard = {"kb",    "kobo",  "gobu",  "kowu",  "koru",
                                                  "kobe",  "koby",  "vobu",  "koboy", "kobby",
                                                  "kobie", "kobei", "kobey", "kobir", "kobee"};
  // The misheard forms are compared as a full ordered list, so both adding a form and reordering
  // fail the test.
  EXPECT_EQ(std::vector<std::string_view>(misheard_wake_forms().begin(), misheard_wake_forms().end()),
            misheard);
  // Only the sizes of these lists are pinned, not their words.
  EXPECT_EQ(cloud_words().size(), 9u);
  EXPECT_EQ(email_words(true).size(), 6u);
  EXPECT_EQ(email_words(false).size(), 2u);
  EXPECT_EQ(split_correo_forms().size(), 6u);
  EXPECT_EQ(open_words(true).size(), 2u);
  EXPECT_EQ(history_word(true), "historial");
}

}  // namespace
}  // namespace tavlo::core::command
