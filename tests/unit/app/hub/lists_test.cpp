// Notes, contacts, the dictionary and snippets through their slots: what the hub's pages, the
// overlay's cards and dictation rely on when they add, merge, rename and read.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <limits>

#include "app/hub/contacts.h"
#include "app/hub/dictionary.h"
#include "app/hub/notes.h"
#include "app/hub/snippets.h"
#include "core/storage/atomic_write.h"
#include "tests/unit/app/hub/hub_fixture.h"

namespace tavlo::app::hub {
namespace {

namespace fs = std::filesystem;
using core::contacts::ContactEntry;
using core::dictionary::DictionaryEntry;
using core::dictionary::DictionarySource;
using core::snippets::SnippetEntry;
using test_support::kNow;

// Each test may install a failing rename hook, and TearDown removes it so the failure does not
// reach later tests.
class Lists : public test_support::HubTest {
 protected:
  void TearDown() override { core::storage::set_before_rename_hook_for_tests(nullptr); }
};

// No fill_stores() call here, so every slot is uninitialised. Reads come back empty or null,
// writes report failure, and expand_text returns its input unchanged.
TEST_F(Lists, EmptySlotsAnswerEmptyAndWriteNothing) {
  EXPECT_EQ(notes::add_note_and_save("x"), std::nullopt);
  EXPECT_TRUE(notes::list_notes().empty());
  EXPECT_EQ(contacts::list_contacts(), std::nullopt);
  EXPECT_FALSE(contacts::add_contact_entry("Ana", "ana@example.com", std::nullopt));
  EXPECT_FALSE(contacts::update_contact_entry("Ana", "Bea", std::nullopt, std::nullopt));
  EXPECT_FALSE(dictionary::upsert_entry("Kubernetes", {"cube and eighties"}));
  EXPECT_FALSE(snippets::upsert_snippet("sig", "Best, Ana"));
  EXPECT_EQ(snippets::expand_text("sig please"), "sig please");
  EXPECT_EQ(snippets::persist_store().error().text(), "snippets store is not initialized");
  // data_file("") is the data folder itself, so its absence means no call created any file.
  EXPECT_FALSE(fs::exists(data_file("")));
}

TEST_F(Lists, NotesKeepTheirTextAsGivenAndIdsFollowTheLargest) {
  fill_stores();
  // The first id is 0. Both timestamps come from the manual wall clock, which still reads kNow.
  const auto first = notes::add_note_and_save("");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->id, 0u);
  EXPECT_EQ(first->title, "");
  EXPECT_EQ(first->tag, std::nullopt);
  EXPECT_EQ(first->created_ts, kNow);
  EXPECT_EQ(first->updated_ts, kNow);
  set_now(kNow + 5);
  EXPECT_EQ(notes::add_note_and_save("  spaced  ")->text, "  spaced  ");
  // Removing the note with id 1 leaves id 0 as the largest, so the next note is given id 1 again.
  notes_slot().mutate([](core::notes::NoteStore& s) { return s.remove(1); });
  EXPECT_EQ(notes::add_note_and_save("again")->id, 1u);
  const auto saved = core::notes::NoteStore::load(data_file("canvas.json"));
  EXPECT_EQ(saved.notes, notes::list_notes());
  // lifetime_created counts all three creations, including the removed one. creation_log keeps one
  // wall-clock time per creation.
  EXPECT_EQ(saved.lifetime_created, 3u);
  EXPECT_EQ(saved.creation_log, (std::vector<std::uint64_t>{kNow, kNow + 5, kNow + 5}));

  // As a task, a note whose save failed is taken back, and its creation is not counted.
  core::storage::set_before_rename_hook_for_tests([](const fs::path&) { return ENOSPC; });
  // The save fails, so the add returns null and the list is left exactly as it was saved.
  EXPECT_EQ(notes::add_note_and_save("unsaved"), std::nullopt);
  EXPECT_EQ(notes::list_notes(), saved.notes);
  EXPECT_EQ(notes_slot().with([](core::notes::NoteStore& s) { return s.lifetime_created; }), 3u);
  core::storage::set_before_rename_hook_for_tests(nullptr);

  // Nor is a note added once no id is left.
  notes_slot().mutate([](core::notes::NoteStore& s) {
    // With the largest id at the top of the uint64 range, no next id exists, so the add is refused
    // and nothing changes.
    s.notes.back().id = std::numeric_limits<std::uint64_t>::max();
    return true;
  });
  const auto before = notes::list_notes();
  EXPECT_EQ(notes::add_note_and_save("one more"), std::nullopt);
  EXPECT_EQ(notes::list_notes(), before);
}

TEST_F(Lists, ContactsMergeByNameAndDropAddressesThatFailTheirCheck) {
  fill_stores();
  // Names match case-insensitively, so the next two adds merge into this entry, which keeps its
  // first name "Ana López". The later e-mail replaces this one. The third add's null e-mail clears
  // nothing, and its phone "12" is not kept.
  ASSERT_TRUE(contacts::add_contact_entry("Ana López", "ana@example", "1234567"));
  ASSERT_TRUE(contacts::add_contact_entry("ANA lópez", "ana@example.com", "+34 600-123-456-789"));
  ASSERT_TRUE(contacts::add_contact_entry("ana lópez", std::nullopt, "12"));
  // "Ó" is not "ó": only ASCII letters fold.
  ASSERT_TRUE(contacts::add_contact_entry("ANA LÓPEZ", std::nullopt, std::nullopt));
  EXPECT_EQ(*contacts::list_contacts(),
            (std::vector<ContactEntry>{{"Ana López", "ana@example.com", "+34 600-123-456-789"},
                                       {"ANA LÓPEZ", std::nullopt, std::nullopt}}));

  // Renaming onto another contact leaves that one, under its own name, with the new details.
  ASSERT_TRUE(contacts::add_contact_entry("Bea", "bea@example.com", "600111222"));
  // Bea's entry is removed. The matched entry keeps its stored name but takes the update's e-mail
  // and its null phone.
  EXPECT_TRUE(contacts::update_contact_entry("bea", "ana lópez", "b@example.org", std::nullopt));
  EXPECT_EQ(*contacts::list_contacts(), (std::vector<ContactEntry>{{"Ana López", "b@example.org", std::nullopt},
                                                                    {"ANA LÓPEZ", std::nullopt, std::nullopt}}));
  // An edit replaces both fields: an invalid e-mail clears it.
  EXPECT_TRUE(contacts::update_contact_entry("Ana López", "Ana", "not an address", "600 111 222"));
  // "not an address" fails the e-mail check and is stored as null, while the phone is replaced as
  // given.
  EXPECT_EQ(contacts::list_contacts()->front(), (ContactEntry{"Ana", std::nullopt, "600 111 222"}));
  EXPECT_FALSE(contacts::update_contact_entry("Nobody", "Ana", std::nullopt, std::nullopt));
  EXPECT_TRUE(contacts::remove_contact("ana"));
  // The first remove matched "Ana" case-insensitively, so a second remove finds nothing.
  EXPECT_FALSE(contacts::remove_contact("ana"));
  // The file on disk matches the in-memory list, so each successful change was saved.
  EXPECT_EQ(core::contacts::ContactStore::load(data_file("contacts.json")).entries, *contacts::list_contacts());
}

TEST_F(Lists, DictionaryEntriesGrowByWhatTheyLackAndEditsMakeThemManual) {
  fill_stores();
  dictionary_slot().mutate([](core::dictionary::DictionaryStore& s) {
    // An Auto entry is seeded directly, to show that an upsert onto an existing entry keeps its
    // source and spelling.
    s.entries.push_back({"Tavlo", {"tablo"}, DictionarySource::Auto});
    return true;
  });
  // "TAVLO" matches "Tavlo". "TABLO" repeats "tablo" apart from case and is skipped, and "tab low"
  // is added once. The entry stays Auto under "Tavlo".
  ASSERT_TRUE(dictionary::upsert_entry("TAVLO", {"TABLO", "tab low", "tab low"}));
  // A new entry is Manual and keeps its mishears as given, including the repeated "cobo".
  ASSERT_TRUE(dictionary::upsert_entry("Kobu", {"cobo", "cobo"}));
  EXPECT_EQ(dictionary::list_entries(),
            (std::vector<DictionaryEntry>{{"Tavlo", {"tablo", "tab low"}, DictionarySource::Auto},
                                          {"Kobu", {"cobo", "cobo"}, DictionarySource::Manual}}));
  // The reply sets auto to true only for an Auto entry, and lists mishears in stored order.
  EXPECT_EQ(core::json::compact(dictionary::entry_reply(dictionary::list_entries()[0])),
            R"({"correct":"Tavlo","mishears":["tablo","tab low"],"auto":true})");

  // A change of letter case alone replaces the list and makes the entry manual.
  EXPECT_TRUE(dictionary::update_entry("tavlo", "TAVLO", {"tarvo"}));
  EXPECT_EQ(dictionary::list_entries()[0], (DictionaryEntry{"TAVLO", {"tarvo"}, DictionarySource::Manual}));
  // Renaming onto another entry merges into it and removes the edited one.
  EXPECT_TRUE(dictionary::update_entry("kobu", "tavlo", {"COBO", "Tarvo", "tavla"}));
  // Merging into TAVLO keeps its name and "tarvo", adds "COBO" and "tavla", skips "Tarvo" as a
  // case-only repeat, and removes Kobu.
  EXPECT_EQ(dictionary::list_entries(),
            (std::vector<DictionaryEntry>{{"TAVLO", {"tarvo", "COBO", "tavla"}, DictionarySource::Manual}}));
  // An unknown entry makes both calls return false, and the list is unchanged.
  EXPECT_FALSE(dictionary::update_entry("missing", "x", {}));
  EXPECT_FALSE(dictionary::remove_entry("missing"));
  EXPECT_EQ(core::dictionary::DictionaryStore::load(data_file("dictionary.json")).entries, dictionary::list_entries());
}

TEST_F(Lists, SnippetsKeepTheirStoredTriggerAndRenamesMerge) {
  fill_stores();
  // The second upsert matches "My Sig" case-insensitively and replaces only its text. The stored
  // trigger keeps its first spelling.
  ASSERT_TRUE(snippets::upsert_snippet("My Sig", "Best, Ana"));
  ASSERT_TRUE(snippets::upsert_snippet("my sig", "Cheers, Ana"));
  ASSERT_TRUE(snippets::upsert_snippet("addr", "1 Main St"));
  EXPECT_EQ(snippets::list_snippets(),
            (std::vector<SnippetEntry>{{"My Sig", "Cheers, Ana"}, {"addr", "1 Main St"}}));
  // Expansion matches the trigger case-insensitively and returns the latest text.
  EXPECT_EQ(snippets::expand_text("my sig"), "Cheers, Ana");

  // Editing with the same trigger only replaces the text.
  EXPECT_TRUE(snippets::update_snippet("ADDR", "addr", "2 Main St"));
  EXPECT_EQ(snippets::list_snippets()[1], (SnippetEntry{"addr", "2 Main St"}));
  // Renaming "addr" onto "MY SIG" keeps the stored "My Sig" trigger with the new text, and removes
  // "addr".
  EXPECT_TRUE(snippets::update_snippet("addr", "MY SIG", "Yours, Ana"));
  EXPECT_EQ(snippets::list_snippets(), (std::vector<SnippetEntry>{{"My Sig", "Yours, Ana"}}));
  // "addr" was merged away, so the update finds nothing to change.
  EXPECT_FALSE(snippets::update_snippet("addr", "x", "y"));
  EXPECT_TRUE(snippets::remove_snippet("my SIG"));
  EXPECT_FALSE(snippets::remove_snippet("my SIG"));
  // After the last removal the saved file holds no snippets.
  EXPECT_TRUE(core::snippets::SnippetStore::load(data_file("snippets.json")).entries.empty());
}

}  // namespace
}  // namespace tavlo::app::hub
