/*
 * Checks the snippet store through its public calls: trigger phrases expanded inside text, the
 * matched flag reported beside the result, expansion after the dictionary pass, removal by
 * trigger, strict JSON reading and a save and load round trip. Each store is built by filling
 * entries directly, so order and duplicates are exactly as written.
 */
#include "core/snippets/snippet_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/dictionary/dictionary_store.h"
#include "tests/support/store_dir.h"

namespace tavlo::core::snippets {
namespace {

// Fills entries directly, so a test controls their order and may keep duplicate triggers side by
// side.
SnippetStore store_of(std::vector<SnippetEntry> entries) {
  SnippetStore s;
  s.entries = std::move(entries);
  return s;
}

TEST(SnippetExpand, Cases) {
  // The last entry reuses "sig"; the cases expect the first one to win. "add my sig." shows the
  // longer trigger "my sig" taking words that "sig" alone would also match.
  const SnippetStore s = store_of({
      {"sig", "Best regards, Sam"},
      {"my sig", "Sam Lee, CTO"},
      {"my address", "1 Main St\nSpringfield"},
      {"room 101", "Room 101, second floor"},
      {"sig", "shadowed by the first sig"},
  });
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"add my sig.", "add Sam Lee, CTO."},
      {"sig", "Best regards, Sam"},
      {"My Address!", "1 Main St\nSpringfield"},          // the whole text: bare expansion
      {"send my address.", "send 1 Main St\nSpringfield."},
      {"(my address)", "1 Main St\nSpringfield"},
      {"see Room 101, now", "see Room 101, second floor, now"},
      {"meet in room one hundred one", "meet in room one hundred one"},
      {"ROOM 101", "Room 101, second floor"},
      {"sig sig", "Best regards, Sam Best regards, Sam"},
      {"signature", "signature"},
  };
  // Read together, the cases show that matching ignores case and needs whole words ("signature"
  // stays) and that surrounding punctuation is kept, except when a trigger covers the whole text
  // apart from punctuation, as in "(my address)": then only the bare expansion comes back.
  for (const auto& c : cases) EXPECT_EQ(s.expand(c.in), c.out) << c.in;
}

// The text comes back with collapsed white space whether or not a trigger matched, so only
// the reported match may count as an expansion.
TEST(SnippetExpand, ReportsWhetherATriggerMatched) {
  const SnippetStore s = store_of({{"my sig", "Sam Lee"}});
  const struct {
    const char* in;
    const char* out;
    bool matched;
  } cases[] = {
      {"hello  there\nfriend", "hello there friend", false},
      {"  padded ", "padded", false},
      {"plain words", "plain words", false},
      {"hi  my sig", "hi Sam Lee", true},
      {"MY SIG!", "Sam Lee", true},
      {"\t", "\t", false},
  };
  for (const auto& c : cases) {
    const auto r = s.expand_reporting(c.in);
    EXPECT_EQ(r.text, c.out) << c.in;
    EXPECT_EQ(r.matched, c.matched) << c.in;
    EXPECT_EQ(s.expand(c.in), c.out) << c.in;
  }
  // With no entries at all, the text comes back untouched, double space included, unlike the
  // collapsing above.
  const auto none = SnippetStore{}.expand_reporting("a  b");
  EXPECT_EQ(none.text, "a  b");
  EXPECT_FALSE(none.matched);
}

TEST(SnippetExpand, AfterTheDictionary) {
  dictionary::DictionaryStore dict;
  dict.entries.push_back({"signature", {"sig nature"}, dictionary::DictionarySource::Manual});
  const SnippetStore s = store_of({{"my signature", "Sam Lee, CTO"}, {"sig", "unused"}});
  // The dictionary first turns "sig nature" into "signature", so the two-word trigger matches and
  // "sig" finds no whole word to replace.
  EXPECT_EQ(s.expand(dict.apply("Add my sig nature.")), "Add Sam Lee, CTO.");
}

TEST(SnippetRemove, AllWithTheTriggerAsciiCaseBlind) {
  SnippetStore s = store_of({{"sig", "one"}, {"my sig", "two"}, {"SIG", "three"}});
  EXPECT_TRUE(s.remove("Sig"));
  ASSERT_EQ(s.entries.size(), 1u);
  EXPECT_EQ(s.entries[0].trigger, "my sig");
  EXPECT_FALSE(s.remove("sig"));
  // Removal compares bytes apart from ASCII case and does not fold white space, so the
  // double-spaced trigger finds nothing.
  EXPECT_FALSE(s.remove("my  sig"));
}

TEST(SnippetJson, StrictReading) {
  auto loaded = json::read<SnippetStore>(
      R"({"entries":[{"trigger":"sig","expansion":"Line 1\nLine 2","extra":[]}],"v":2})");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->entries[0], (SnippetEntry{"sig", "Line 1\nLine 2"}));
  EXPECT_EQ(json::compact(loaded->to_json()),
            R"({"entries":[{"trigger":"sig","expansion":"Line 1\nLine 2"}]})");
  // Unknown keys such as "extra" and "v" are dropped. A missing entries list, a missing field, a
  // repeated key or a number where text belongs each fail the whole read.
  for (const char* bad : {R"({})", R"({"entries":[{"trigger":"a"}]})",
                          R"({"entries":[{"expansion":"a"}]})",
                          R"({"entries":[{"trigger":"a","expansion":"b","expansion":"c"}]})",
                          R"({"entries":[{"trigger":1,"expansion":"b"}]})"})
    EXPECT_FALSE(json::read<SnippetStore>(bad)) << bad;
}

class SnippetFile : public test::StoreDirTest {};

TEST_F(SnippetFile, RoundTrip) {
  const SnippetStore s = store_of({{"my address", "1 Main St\nSpringfield"}});
  ASSERT_TRUE(s.save(file("snippets.json")));
  // The saved bytes start with "TVE", not JSON text, and loading a missing file gives an empty
  // store.
  EXPECT_EQ(read_bytes(file("snippets.json")).substr(0, 3), "TVE");
  EXPECT_EQ(SnippetStore::load(file("snippets.json")), s);
  EXPECT_EQ(SnippetStore::load(file("missing.json")), SnippetStore{});
}

}  // namespace
}  // namespace tavlo::core::snippets
