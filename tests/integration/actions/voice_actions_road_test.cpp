// Spoken commands carried out by the application's own voice actions, and the overlay's
// commands that answer their cards over HTTP.
#include <string>
#include <vector>

#include "tests/integration/actions/actions_harness.h"

namespace tavlo::test {
namespace {

namespace hub = app::hub;
using core::json::Json;
using core::json::compact;

// Each step's expected counts build on the steps before it, so the order of the say calls matters.
TEST(VoiceActionsRoad, TasksAndReminders) {
  ActionsHarness h;
  h.say("kobu new task buy milk");
  ASSERT_EQ(h.statuses(), std::vector<std::string>{"Added to Tasks"});
  auto tasks = ActionsHarness::copy_of(hub::tasks_slot());
  ASSERT_EQ(tasks.items.size(), 1u);
  EXPECT_EQ(tasks.items[0].text, "buy milk");
  EXPECT_EQ(tasks.items[0].due_ts, std::nullopt);
  EXPECT_EQ(core::tasks::TaskStore::load(h.data_dir() / "todos.json").items.size(), 1u);

  // A reminder with a time waits in its card until the overlay confirms it.
  h.say("kobu new reminder call mom in 20 minutes");
  const auto staged = h.payloads(app::event::kReminderConfirm);
  ASSERT_EQ(staged.size(), 1u);
  // Twenty minutes after kActionsNow: 1'700'000'000 + 1'200 = 1'700'001'200.
  EXPECT_EQ(compact(staged[0]), R"({"text":"call mom","due_ts":1700001200})");
  // Staging the card also asks the window shell to focus the overlay, and that is the only window
  // call so far.
  EXPECT_EQ(h.windows->calls(), std::vector<std::string>{"focus_overlay"});
  EXPECT_EQ(ActionsHarness::copy_of(hub::tasks_slot()).items.size(), 1u);
  // Until this confirm, the reminder exists only in the card; the tasks slot still held one item.
  EXPECT_EQ(h.invoke("confirm_pending_reminder", {{"text", "call mom"}, {"dueTs", 1'700'001'200}}), "ok true");
  // Confirming empties the pending slot, so repeating the confirm finds nothing and answers false.
  EXPECT_EQ(h.invoke("confirm_pending_reminder", {{"text", "call mom"}, {"dueTs", 1'700'001'200}}), "ok false");
  tasks = core::tasks::TaskStore::load(h.data_dir() / "todos.json");
  ASSERT_EQ(tasks.items.size(), 2u);
  EXPECT_EQ(tasks.items[1].text, "call mom");
  EXPECT_EQ(tasks.items[1].due_ts, 1'700'001'200u);
  // The created time is the wall time at confirmation, not the due time.
  EXPECT_EQ(tasks.items[1].created_ts, kActionsNow);

  // Without a time there is no card, only the request to try again.
  h.say("kobu new reminder water the plants");
  EXPECT_EQ(h.statuses().back(), "Error: Couldn't catch a time — try again");
  // No second card was staged, so the discard that follows finds nothing.
  EXPECT_EQ(h.payloads(app::event::kReminderConfirm).size(), 1u);
  EXPECT_EQ(h.invoke("discard_pending_reminder"), "ok false");

  // A card confirmed with a time already past shows its reminder at once.
  h.say("kobu new reminder pay rent in 5 minutes");
  ASSERT_EQ(h.payloads(app::event::kReminderConfirm).size(), 2u);
  const auto before = h.payloads(app::event::kReminder).size();
  // Due one minute before now (1'699'999'940), so confirming shows the reminder at once, with id 2
  // as the third task.
  EXPECT_EQ(h.invoke("confirm_pending_reminder", {{"text", "pay rent"}, {"dueTs", kActionsNow - 60}}), "ok true");
  const auto shown = h.payloads(app::event::kReminder);
  ASSERT_GT(shown.size(), before);
  EXPECT_EQ(compact(shown.back()), R"({"id":2,"text":"pay rent"})");

  // The overlay's lists: open tasks in their order, reminders by due time.
  h.say("kobu tasks");
  h.say("kobu reminders");
  const auto lists = h.payloads(app::event::kPullUp);
  ASSERT_EQ(lists.size(), 2u);
  // Tasks come in insertion order, ids 0 to 2, reminders included. The reminders list below holds
  // only tasks with a due time, earliest first, so 1'699'999'940 comes before 1'700'001'200.
  EXPECT_EQ(compact(lists[0]),
            R"({"kind":"tasks","tag":null,"query":null,"items":[)"
            R"({"id":0,"text":"buy milk","due_ts":null,"ts_unix":null},)"
            R"({"id":1,"text":"call mom","due_ts":1700001200,"ts_unix":null},)"
            R"({"id":2,"text":"pay rent","due_ts":1699999940,"ts_unix":null}],"more":0})");
  EXPECT_EQ(compact(lists[1]),
            R"({"kind":"reminders","tag":null,"query":null,"items":[)"
            R"({"id":2,"text":"pay rent","due_ts":1699999940,"ts_unix":null},)"
            R"({"id":1,"text":"call mom","due_ts":1700001200,"ts_unix":null}],"more":0})");
}

TEST(VoiceActionsRoad, SnippetAndDictionaryCards) {
  ActionsHarness h;
  h.select_in_editor("Best regards, Ana");
  h.say("kobu snippet");
  const auto snippet = h.payloads(app::event::kSnippetConfirm);
  ASSERT_EQ(snippet.size(), 1u);
  // The card offers the selection as the expansion and leaves the trigger empty for the overlay to
  // fill.
  EXPECT_EQ(compact(snippet[0]), R"({"trigger":"","expansion":"Best regards, Ana"})");
  EXPECT_EQ(h.invoke("confirm_pending_snippet", {{"trigger", " sign off "}, {"expansion", "Best regards, Ana"}}),
            "ok true");
  const auto snippets = core::snippets::SnippetStore::load(h.data_dir() / "snippets.json");
  ASSERT_EQ(snippets.entries.size(), 1u);
  // The trigger is stored without the spaces around it.
  EXPECT_EQ(snippets.entries[0].trigger, "sign off");
  EXPECT_EQ(snippets.entries[0].expansion, "Best regards, Ana");

  // A dictionary card whose misheard form is the correct one in other letters keeps none.
  h.select_in_editor("Kubernetes");
  h.say("kobu dictionary");
  // From a selection, the dictionary card proposes the selected text as both forms.
  ASSERT_EQ(compact(h.payloads(app::event::kDictionaryConfirm).at(0)),
            R"({"mishear":"Kubernetes","correct":"Kubernetes"})");
  // The misheard form differs only in case, so none is kept, but the entry is still added with its
  // correct form.
  EXPECT_EQ(h.invoke("confirm_pending_dictionary_entry", {{"mishear", "KUBERNETES"}, {"correct", "Kubernetes"}}),
            "ok true");
  auto dictionary = core::dictionary::DictionaryStore::load(h.data_dir() / "dictionary.json");
  ASSERT_EQ(dictionary.entries.size(), 1u);
  EXPECT_EQ(dictionary.entries[0].correct, "Kubernetes");
  EXPECT_TRUE(dictionary.entries[0].mishears.empty());

  // Discarded: gone, and a late confirm writes nothing.
  h.select_in_editor("cube and eddies");
  h.say("kobu dictionary");
  // Discard answers true once; a confirm after it finds no card and writes nothing.
  EXPECT_EQ(h.invoke("discard_pending_dictionary_entry"), "ok true");
  EXPECT_EQ(h.invoke("confirm_pending_dictionary_entry", {{"mishear", "cube and eddies"}, {"correct", "Kubernetes"}}),
            "ok false");
  // The snippet card was already confirmed, so there is nothing left to discard.
  EXPECT_EQ(h.invoke("discard_pending_snippet"), "ok false");
  dictionary = core::dictionary::DictionaryStore::load(h.data_dir() / "dictionary.json");
  ASSERT_EQ(dictionary.entries.size(), 1u);
  EXPECT_TRUE(dictionary.entries[0].mishears.empty());

  // A confirm that misses an argument is refused before anything changes.
  h.say("kobu snippet");
  // The expansion is missing, so the answer is an error; the card stays pending, as the discard
  // that follows answers true.
  EXPECT_EQ(h.invoke("confirm_pending_snippet", {{"trigger", "x"}}).rfind("error ", 0), 0u);
  EXPECT_EQ(h.invoke("discard_pending_snippet"), "ok true");
}

TEST(VoiceActionsRoad, ANoteCardEditsOrRemovesItsNote) {
  ActionsHarness h;
  h.say("kobu new note");
  const auto cards = h.payloads(app::event::kNoteConfirm);
  ASSERT_EQ(cards.size(), 1u);
  // A new note is saved at once, empty, with both of its times set to the wall time.
  EXPECT_EQ(compact(cards[0]),
            R"({"id":0,"title":"","text":"","tag":null,"created_ts":1700000000,"updated_ts":1700000000})");
  EXPECT_EQ(core::notes::NoteStore::load(h.data_dir() / "canvas.json").notes.size(), 1u);

  // Moving the wall clock 30 s gives the second note 1'700'000'030.
  h.wall->set(kActionsNow + 30);
  h.say("kobu new note");
  ASSERT_EQ(h.payloads(app::event::kNoteConfirm).size(), 2u);
  // Closing the card keeps its note, which the later list shows as id 1.
  EXPECT_EQ(h.invoke("note_card_closed"), "ok null");
  // The first note, edited a moment ago, heads the list whatever its creation time.
  h.wall->set(kActionsNow + 60);
  EXPECT_EQ(h.invoke("update_note", {{"id", 0}, {"text", "the spare key is under the mat"}}), "ok true");
  // An unknown id answers false, not an error.
  EXPECT_EQ(h.invoke("update_note", {{"id", 7}, {"text", "no such note"}}), "ok false");
  h.say("kobu notes");
  // In the notes list, ts_unix carries the time of the last update: +60 for the edited note, +30
  // for the untouched one.
  EXPECT_EQ(compact(h.payloads(app::event::kPullUp).at(0)),
            R"({"kind":"notes","tag":null,"query":null,"items":[)"
            R"({"id":0,"text":"the spare key is under the mat","due_ts":null,"ts_unix":1700000060},)"
            R"({"id":1,"text":"","due_ts":null,"ts_unix":1700000030}],"more":0})");

  // Discarding the card removes its note.
  EXPECT_EQ(h.invoke("remove_note", {{"id", 1}}), "ok true");
  // Removal is by id; the second attempt finds nothing and the other note remains.
  EXPECT_EQ(h.invoke("remove_note", {{"id", 1}}), "ok false");
  const auto notes = core::notes::NoteStore::load(h.data_dir() / "canvas.json");
  ASSERT_EQ(notes.notes.size(), 1u);
  EXPECT_EQ(notes.notes[0].text, "the spare key is under the mat");
}

TEST(VoiceActionsRoad, ATransformOfTheSelectionEndsInASummaryCard) {
  ActionsHarness h;
  const std::string summary = "Ana sends budget Friday.";
  // The real worker runs on a scripted model that always gives this answer.
  h.worker_answers(summary);
  h.select_in_editor("Hi team, after a long discussion Ana agreed that she will send the budget on Friday.");
  h.say("kobu summary");
  const auto cards = h.payloads(app::event::kSummary);
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(compact(cards[0]), compact(Json{{"heading", "Summary"}, {"text", summary}}));
  // Nothing pasted: the selection stays as it was.
  EXPECT_EQ(h.desktop->field_text(h.editor),
            "Hi team, after a long discussion Ana agreed that she will send the budget on Friday.");
  const auto stats = core::stats::StatsStore::load(h.data_dir() / "stats.json");
  ASSERT_FALSE(stats.sessions.empty());
  const auto& capture = stats.sessions.back();
  EXPECT_EQ(capture.text, "Hi team, after a long discussion Ana agreed that she will send the budget on Friday.");
  ASSERT_TRUE(capture.transform);
  // The spoken word "summary" is recorded as the Shorten kind, while the card's heading reads
  // "Summary".
  EXPECT_EQ(capture.transform->kind, core::cleanup::TransformKind::Shorten);
  EXPECT_EQ(capture.transform->text, summary);
  EXPECT_EQ(capture.app, "com.example.editor");
}

TEST(VoiceActionsRoad, HistoryCardsAndSearchesOpenEncodedLinks) {
  ActionsHarness h;
  // A history longer than a card.
  ASSERT_TRUE(hub::stats_slot().mutate([](core::stats::StatsStore& s) {
    // Fifteen sessions at rising times, the first eight tagged "Work", so the newest is note 14.
    for (int i = 0; i < 15; ++i)
      s.record(3, 900, 12, 1'600'000'000 + i, "old note " + std::to_string(i), std::nullopt,
               i < 8 ? std::optional<std::string>("Work") : std::nullopt);
    return true;
  }));
  h.say("kobu open tag work");
  const auto card = h.payloads(app::event::kPullUp).at(0);
  EXPECT_EQ(card["kind"], "history");
  // The spoken tag "work" finds the stored "Work", and the card reports the stored spelling;
  // newest first, so note 7 leads the eight.
  EXPECT_EQ(card["tag"], "Work");
  ASSERT_EQ(card["items"].size(), 8u);
  EXPECT_EQ(card["items"][0]["text"], "old note 7");

  h.say("kobu history");
  const auto all = h.payloads(app::event::kPullUp).at(1);
  // A card holds 12 of the 15. more is non-zero, and loading from offset 12 returns the remaining
  // 3.
  ASSERT_EQ(all["items"].size(), 12u);
  EXPECT_NE(all["more"], 0);
  const auto more = h.invoke("load_more_history", {{"tag", nullptr}, {"query", nullptr}, {"offset", 12}});
  ASSERT_EQ(more.rfind("ok ", 0), 0u) << more;
  // The answer is "ok " followed by compact JSON, so the first three characters are dropped before
  // parsing.
  const auto page = *core::json::parse(more.substr(3));
  EXPECT_EQ(page["kind"], "history");
  EXPECT_EQ(page["items"].size(), 3u);

  // The query is percent-encoded from UTF-8: é becomes %C3%A9, è becomes %C3%A8, a space %20 and &
  // %26, so the ampersand cannot split the query.
  h.say("kobu search google café & crème");
  EXPECT_EQ(h.opener->calls(),
            (std::vector<platform::fake::RecordingOpener::Call>{
                {platform::fake::RecordingOpener::Call::Kind::Target,
                 "https://www.google.com/search?q=caf%C3%A9%20%26%20cr%C3%A8me"}}));
  EXPECT_EQ(h.statuses().back(), "Opened in Google");
}

}  // namespace
}  // namespace tavlo::test
