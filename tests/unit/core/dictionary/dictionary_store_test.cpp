/*
 * Checks the dictionary store's phrase replacement, its removal by name, its JSON form and its
 * file round trip. Each test builds a store by filling the public entries vector, then calls
 * apply, remove, json::read, to_json, save and load on it. apply is judged only by its output
 * text, so the cases spell out the matching rules: forms match whole words, ignore case and some
 * punctuation, and are tried longest first, then in the order the entries were added. The file
 * test uses the temporary folder from StoreDirTest and runs save before load on the same path.
 */
#include "core/dictionary/dictionary_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/store_dir.h"

namespace tavlo::core::dictionary {
namespace {

using ::testing::ElementsAre;

// Fills entries directly, so the vector's order is the insertion order the second test relies on.
// No adding method runs, so duplicate names stay as given.
DictionaryStore store_of(std::vector<DictionaryEntry> entries) {
  DictionaryStore s;
  s.entries = std::move(entries);
  return s;
}

TEST(DictionaryApply, Cases) {
  const DictionaryStore s = store_of({
      {"Kubernetes", {"cooper netties", "cube are net ease"}, DictionarySource::Manual},
      {"Postgres", {"post gress", "post grass"}, DictionarySource::Auto},
      {"Twelve Labs", {"twelve labs"}, DictionarySource::Manual},
      {"Zoë", {"zoey"}, DictionarySource::Manual},
      {"e-mail", {"email"}, DictionarySource::Manual},
  });
  // Each case gives apply's input and its exact output. Matching ignores case, as Cooper Netties
  // shows, and replaces the whole form while keeping the punctuation beside it. Once the store has
  // a non-blank form, runs of white space become single spaces and the ends are trimmed, but input
  // made only of white space comes back as it was.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"deploy to cube are net ease.", "deploy to Kubernetes."},
      {"Cooper Netties, then post grass!", "Kubernetes, then Postgres!"},
      {"12 labs raised money", "Twelve Labs raised money"},
      {"doce labs", "Twelve Labs"},
      {"ask zoey?", "ask Zoë?"},
      {"send an e-mail", "send an e-mail"},      // hyphen dropped in comparison
      {"send an E.mail...", "send an e-mail..."},
      {"cube are net", "cube are net"},          // a partial form never matches
      {"cubeare net ease", "cubeare net ease"},
      {"  nothing  to\n\nchange ", "nothing to change"},
      {"", ""},
      {" \n ", " \n "},
  };
  // The input is streamed after a failed check so that the failing row can be identified.
  for (const auto& c : cases) EXPECT_EQ(s.apply(c.in), c.out) << c.in;
}

TEST(DictionaryApply, LongestFormFirstThenInsertionOrder) {
  const struct {
    std::vector<DictionaryEntry> entries;
    const char* in;
    const char* out;
  } cases[] = {
      // Equal length: the entry added first wins, whichever order the forms were given in.
      {{{"First", {"red car"}}, {"Second", {"red car"}}}, "a red car", "a First"},
      {{{"Second", {"blue"}}, {"First", {"red car", "blue"}}}, "blue", "Second"},
      // Longer forms are tried first even when added later.
      {{{"Short", {"new"}}, {"Long", {"new york city"}}}, "new york city new", "Long Short"},
      // No match across a replacement already made.
      {{{"B", {"a b"}}, {"X", {"b c"}}}, "a b c", "B c"},
      // A form with a piece that has no letters keeps it as an empty word.
      {{{"Cubernet", {"cube - net"}}}, "cube -- net!", "Cubernet!"},
      {{{"Cubernet", {"cube - net"}}}, "cube net", "cube net"},
      // Blank forms give no phrase; with no phrase the text comes back byte for byte.
      {{{"Nothing", {"", "  "}}}, "keep  these\tspaces", "keep  these\tspaces"},
  };
  // A fresh store is built for each row, so no entry carries over from one case to the next.
  for (const auto& c : cases) EXPECT_EQ(store_of(c.entries).apply(c.in), c.out) << c.in;
}

TEST(DictionaryApply, NoEntriesReturnsTheInputUnchanged) {
  EXPECT_EQ(DictionaryStore{}.apply("  two  spaces\n"), "  two  spaces\n");
}

// remove drops every entry whose correct text equals the name with ASCII letters folded, so one
// call takes both Kubernetes rows. Ñ and ñ are not folded, so the first call fails, while the
// later call with ñ and upper-case ASCII succeeds.
TEST(DictionaryRemove, AsciiCaseBlindOnly) {
  DictionaryStore s = store_of({{"Kubernetes", {"cube"}},
                                {"\u00F1and\u00FA", {"nandu"}},
                                {"KUBERNETES", {"cooper"}},
                                {"Postgres", {}}});
  EXPECT_FALSE(s.remove("\u00D1and\u00FA"));
  // A prefix of a name does not match.
  EXPECT_FALSE(s.remove("kubernete"));
  EXPECT_TRUE(s.remove("kubernetes"));
  // Two of the four entries remain, still in their original order.
  ASSERT_EQ(s.entries.size(), 2u);
  EXPECT_EQ(s.entries[0].correct, "\u00F1and\u00FA");
  EXPECT_EQ(s.entries[1].correct, "Postgres");
  EXPECT_TRUE(s.remove("\u00F1AND\u00FA"));
  EXPECT_FALSE(s.remove("absent"));
}

TEST(DictionaryJson, DefaultsAndStrictness) {
  // An entry needs only correct. mishears defaults to empty and source defaults to Manual. source
  // may also be given as a one-key object with null, and the unknown key note is skipped.
  auto loaded = json::read<DictionaryStore>(
      R"({"entries":[{"correct":"Tavlo"},{"correct":"X","mishears":["ex"],"source":{"auto":null},"note":1}]})");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->entries[0], (DictionaryEntry{"Tavlo", {}, DictionarySource::Manual}));
  EXPECT_EQ(loaded->entries[1].source, DictionarySource::Auto);
  // to_json always writes all three keys, with source in lower case, even where the input left
  // them out.
  EXPECT_EQ(json::compact(loaded->to_json()),
            R"({"entries":[{"correct":"Tavlo","mishears":[],"source":"manual"},)"
            R"({"correct":"X","mishears":["ex"],"source":"auto"}]})");

  // Rejected inputs: no entries key, an entry without correct, an unknown source name, a key given
  // twice, and mishears that is not an array.
  for (const char* bad : {R"({})", R"({"entries":[{"mishears":[]}]})",
                          R"({"entries":[{"correct":"a","source":"robot"}]})",
                          R"({"entries":[{"correct":"a","correct":"b"}]})",
                          R"({"entries":[{"correct":"a","mishears":"b"}]})"})
    EXPECT_FALSE(json::read<DictionaryStore>(bad)) << bad;
}

class DictionaryFile : public test::StoreDirTest {};

TEST_F(DictionaryFile, RoundTripAndLegacyMigration) {
  const DictionaryStore s = store_of({{"Kubernetes", {"cube are net ease"}, DictionarySource::Auto}});
  ASSERT_TRUE(s.save(file("dictionary.json")));
  EXPECT_EQ(DictionaryStore::load(file("dictionary.json")), s);

  // The file is written as plain JSON by hand, without going through save.
  write_text(file("legacy.json"), R"({"entries":[{"correct":"Tavlo","mishears":["table oh"]}]})");
  const DictionaryStore legacy = DictionaryStore::load(file("legacy.json"));
  EXPECT_EQ(legacy.apply("open table oh"), "open Tavlo");
  // The file was plain text before load, and afterwards it begins with TVE, so load rewrote it in
  // the form save produces.
  EXPECT_EQ(read_bytes(file("legacy.json")).substr(0, 3), "TVE");

  write_text(file("broken.json"), R"({"entries":[{"mishears":["x"]}]})");
  // A file that does not parse, here because an entry lacks correct, loads as an empty store
  // rather than failing.
  EXPECT_EQ(DictionaryStore::load(file("broken.json")), DictionaryStore{});
}

}  // namespace
}  // namespace tavlo::core::dictionary
