// The staged cards: what each stage shows, the one pending value per kind, and what a confirm
// writes (the card's values, trimmed) or refuses.
#include <string>
#include <vector>

#include "app/dispatch/actions/cards.h"
#include "core/json/json.h"
#include "tests/support/voice_actions_fixture.h"

namespace tavlo::test {
namespace {

namespace dispatch = app::dispatch;
namespace hub = app::hub;
using core::dictionary::DictionaryStore;
using core::snippets::SnippetStore;
using core::tasks::TaskStore;

// Fixture helpers: each store getter copies the whole store out of its hub slot and dereferences
// the result of with(), so a test calls it only after filling that slot.
class Cards : public ActionsTest {
 protected:
  static SnippetStore snippets() { return *hub::snippets_slot().with([](SnippetStore& s) { return s; }); }
  static DictionaryStore dictionary() { return *hub::dictionary_slot().with([](DictionaryStore& s) { return s; }); }
  static TaskStore tasks() { return *hub::tasks_slot().with([](TaskStore& s) { return s; }); }
  // Collects the payload of every event the sink recorded under the given name, in the order
  // emitted, as compact JSON so that a whole card can be compared as one string.
  std::vector<std::string> cards(std::string_view event) const {
    std::vector<std::string> out;
    for (const auto& e : sink->named(event)) out.push_back(core::json::compact(e.payload));
    return out;
  }
};

TEST_F(Cards, ASnippetCardIsConfirmedOnceWithTheValuesItCarries) {
  hub::snippets_slot().fill({});
  // Staging twice emits two cards, but only one snippet can be pending per kind, so the second
  // stage replaces the first; the confirm below writes the values passed to it, not the selected
  // text.
  dispatch::stage_snippet(*sink, "first selection");
  dispatch::stage_snippet(*sink, "second selection");
  EXPECT_EQ(cards(app::event::kSnippetConfirm),
            (std::vector<std::string>{R"({"trigger":"","expansion":"first selection"})",
                                      R"({"trigger":"","expansion":"second selection"})"}));
  EXPECT_EQ(windows->calls(), (std::vector<std::string>{"focus_overlay", "focus_overlay"}));

  // Both arguments are trimmed before they are stored, spaces and the trailing newline included;
  // the confirm empties the slot, so the repeat just after it finds nothing and returns false.
  EXPECT_TRUE(dispatch::confirm_pending_snippet("  sig  ", "  Best regards, Ana \n"));
  EXPECT_FALSE(dispatch::confirm_pending_snippet("sig", "again"));
  const auto stored = snippets();
  ASSERT_EQ(stored.entries.size(), 1u);
  EXPECT_EQ(stored.entries[0].trigger, "sig");
  EXPECT_EQ(stored.entries[0].expansion, "Best regards, Ana");
  // Saved as well.
  EXPECT_EQ(SnippetStore::load(hub::snippets_slot().path()).entries.size(), 1u);
}

TEST_F(Cards, SnippetConfirmsThatWriteNothing) {
  hub::snippets_slot().fill({});
  // Nothing pending, and a blank trigger (which still uses up the card).
  EXPECT_FALSE(dispatch::confirm_pending_snippet("sig", "x"));
  dispatch::stage_snippet(*sink, "x");
  // The trigger is empty once trimmed, so the confirm is refused; it still clears the slot, which
  // the false from the discard shows.
  EXPECT_FALSE(dispatch::confirm_pending_snippet(" \t", "x"));
  EXPECT_FALSE(dispatch::discard_pending_snippet());
  // An empty expansion is a snippet all the same.
  dispatch::stage_snippet(*sink, "");
  // The expansion of three spaces trims to the empty string and is still accepted, because only a
  // blank trigger refuses a snippet.
  EXPECT_TRUE(dispatch::confirm_pending_snippet("blank", "   "));
  ASSERT_EQ(snippets().entries.size(), 1u);
  EXPECT_EQ(snippets().entries[0].expansion, "");
}

TEST_F(Cards, DiscardAnswersWhetherACardWasPending) {
  EXPECT_FALSE(dispatch::discard_pending_snippet());
  EXPECT_FALSE(dispatch::discard_pending_dictionary_entry());
  EXPECT_FALSE(dispatch::discard_pending_reminder());
  dispatch::stage_snippet(*sink, "a");
  dispatch::stage_dictionary_entry(*sink, "b");
  EXPECT_TRUE(dispatch::discard_pending_snippet());
  EXPECT_TRUE(dispatch::discard_pending_dictionary_entry());
  // After both discards each slot is empty, so a second discard of the same kind reports false.
  EXPECT_FALSE(dispatch::discard_pending_snippet());
  // The kinds are apart: the dictionary card went, the reminder slot never held one.
  EXPECT_FALSE(dispatch::confirm_pending_dictionary_entry("b", "B"));
}

TEST_F(Cards, DictionaryEntriesKeepOnlyARealMishearing) {
  hub::dictionary_slot().fill({});
  // The staged card fills both the mishearing and the correct word with the selected text, as the
  // payload below shows.
  dispatch::stage_dictionary_entry(*sink, "jon");
  EXPECT_EQ(cards(app::event::kDictionaryConfirm), std::vector<std::string>{R"({"mishear":"jon","correct":"jon"})"});
  // Trimmed, the mishearing is "JOHN", which differs from the correct word only in case: the
  // confirm returns true, yet the store ends up with no such mishearing.
  EXPECT_TRUE(dispatch::confirm_pending_dictionary_entry(" JOHN ", "John"));
  dispatch::stage_dictionary_entry(*sink, "jon");
  // This pair is trimmed to "jon" and "John", and it is the single entry the assertions below
  // find.
  EXPECT_TRUE(dispatch::confirm_pending_dictionary_entry(" jon ", " John "));
  dispatch::stage_dictionary_entry(*sink, "");
  // A correct word that trims to empty is refused, so the store keeps one entry with one
  // mishearing.
  EXPECT_FALSE(dispatch::confirm_pending_dictionary_entry("jon", "  "));

  const auto stored = dictionary();
  ASSERT_EQ(stored.entries.size(), 1u);
  EXPECT_EQ(stored.entries[0].correct, "John");
  EXPECT_EQ(stored.entries[0].mishears, std::vector<std::string>{"jon"});
}

TEST_F(Cards, AConfirmIntoAStoreThatIsNotLoadedSaysFalse) {
  // No slot has been filled here, so each confirm below has no store to write into and returns
  // false.
  dispatch::stage_snippet(*sink, "x");
  EXPECT_FALSE(dispatch::confirm_pending_snippet("sig", "x"));
  dispatch::stage_dictionary_entry(*sink, "jon");
  EXPECT_FALSE(dispatch::confirm_pending_dictionary_entry("jon", "John"));
  // The slots are empty afterwards, like after every confirm.
  EXPECT_FALSE(dispatch::discard_pending_snippet());
  EXPECT_FALSE(dispatch::discard_pending_dictionary_entry());
  // The refused confirms write no file for either store.
  EXPECT_FALSE(std::filesystem::exists(hub::snippets_slot().path()));
  EXPECT_FALSE(std::filesystem::exists(hub::dictionary_slot().path()));
}

TEST_F(Cards, AReminderWithoutATimeLeavesTheEarlierCardPending) {
  hub::tasks_slot().fill({});
  const std::uint64_t now = 1'700'000'000;
  // The phrase "in 20 minutes" is taken out of the text and becomes the due time: 1'700'000'000 +
  // 20 × 60 = 1'700'001'200, the due_ts shown in the card.
  dispatch::stage_reminder(*sink, "call mom in 20 minutes", now, 0);
  EXPECT_EQ(cards(app::event::kReminderConfirm),
            std::vector<std::string>{R"({"text":"call mom","due_ts":1700001200})"});
  // With no time in the text, staging emits an error status and no card, and the earlier reminder
  // card stays pending for the confirm below.
  dispatch::stage_reminder(*sink, "call mom", now, 0);
  EXPECT_EQ(statuses(), std::vector<std::string>{"Error: Couldn't catch a time — try again|failed|brief"});
  EXPECT_EQ(cards(app::event::kReminderConfirm).size(), 1u);

  // The confirm writes what the card carries.
  EXPECT_TRUE(dispatch::confirm_pending_reminder("  call mom and dad ", 1'700'003'600));
  const auto stored = tasks();
  ASSERT_EQ(stored.items.size(), 1u);
  EXPECT_EQ(stored.items[0].text, "call mom and dad");
  EXPECT_EQ(stored.items[0].due_ts, 1'700'003'600u);
  EXPECT_EQ(stored.items[0].created_ts, 1'700'000'000u);
  EXPECT_FALSE(stored.items[0].done);
  EXPECT_EQ(TaskStore::load(hub::tasks_slot().path()).items.size(), 1u);
  // The confirm above emptied the reminder slot, so a second confirm has nothing to write.
  EXPECT_FALSE(dispatch::confirm_pending_reminder("call mom", 1'700'003'600));
}

TEST_F(Cards, ReminderConfirmsThatAddNothing) {
  dispatch::stage_reminder(*sink, "call mom at 5 pm", 1'700'000'000, 0);
  // The task store is not loaded.
  EXPECT_FALSE(dispatch::confirm_pending_reminder("call mom", 1'700'003'600));
  hub::tasks_slot().fill({});
  dispatch::stage_reminder(*sink, "call mom at 5 pm", 1'700'000'000, 0);
  // A text that trims to empty is refused and leaves the task list empty.
  EXPECT_FALSE(dispatch::confirm_pending_reminder("  ", 1'700'003'600));
  EXPECT_TRUE(tasks().items.empty());
}

TEST_F(Cards, ASpanishReminderWithoutATime) {
  start(core::settings::Language::Spanish);
  // The error for a missing time follows the language set by start.
  dispatch::stage_reminder(*sink, "llamar a mamá", 1'700'000'000, 0);
  EXPECT_EQ(statuses(), std::vector<std::string>{"Error: no se detectó una hora — inténtalo de nuevo|failed|brief"});
}

TEST_F(Cards, ANoteIsCreatedEmptyAndShownInItsCard) {
  // The note store is not loaded yet: staging reports an error, emits no card, focuses no window
  // and writes a log line.
  dispatch::stage_note(*sink);
  EXPECT_EQ(statuses(), std::vector<std::string>{"Error: couldn't create note|failed|brief"});
  EXPECT_TRUE(sink->named(app::event::kNoteConfirm).empty());
  EXPECT_TRUE(windows->calls().empty());
  const auto lines = log();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[kobu] add note: store not initialized"), lines.end());

  hub::notes_slot().fill({});
  dispatch::stage_note(*sink);
  // With the store loaded, staging creates an empty note right away and shows it in the card, with
  // id 0, a null tag and equal creation and update stamps.
  EXPECT_EQ(cards(app::event::kNoteConfirm),
            std::vector<std::string>{
                R"({"id":0,"title":"","text":"","tag":null,"created_ts":1700000000,"updated_ts":1700000000})"});
  EXPECT_EQ(windows->calls(), std::vector<std::string>{"focus_overlay"});
  // The new note is already saved to disk when its card appears, before any confirm.
  EXPECT_EQ(core::notes::NoteStore::load(hub::notes_slot().path()).notes.size(), 1u);
}

}  // namespace
}  // namespace tavlo::test
