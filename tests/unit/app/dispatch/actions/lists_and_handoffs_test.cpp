// The pull-up lists (which records, in which order, how many) and the hand-offs to the
// document viewer, the template form and the recording card.
#include <string>
#include <vector>

#include "app/dispatch/actions/handoffs.h"
#include "app/dispatch/actions/pull_up.h"
#include "core/json/json.h"
#include "tests/support/voice_actions_fixture.h"

namespace tavlo::test {
namespace {

namespace dispatch = app::dispatch;
namespace hub = app::hub;
namespace target = core::command::target;
using core::documents::DocumentStore;
using core::json::compact;

using PullUp = ActionsTest;

// Checks the cards that pull_up_page builds from the task, note, stats and document stores held in
// hub slots, and the hand-offs that find a document or template by its spoken name. Each test
// fills a slot with a store built in place, then reads the page, or the events, window calls and
// statuses the ActionsTest fixture's fakes recorded. Tasks keep list order, reminders sort by due
// time and notes by last change, and history shows twelve entries at most, newest first. Empty
// slots and misses give empty cards or a localized not-found status instead of events.
TEST_F(PullUp, TasksAndRemindersListOpenTasksOnly) {
  core::tasks::TaskStore tasks;
  tasks.add("no due time", 10);                           // 0
  tasks.add("late reminder", 11);                         // 1
  tasks.add("done reminder", 12);                         // 2
  tasks.add("early reminder", 13);                        // 3
  tasks.add("same time as the late one", 14);             // 4
  // Tasks 1 and 4 share due time 5000, so the reminder order can only keep 1 before 4 if the sort
  // is stable.
  tasks.set_due(1, 5000);
  tasks.set_due(2, 100);
  // Task 2 is done, so it leaves both lists even though its due time of 100 is the earliest.
  tasks.set_done(2, true, 20);
  tasks.set_due(3, 1000);
  tasks.set_due(4, 5000);
  tasks.acknowledge(4);
  hub::tasks_slot().fill(std::move(tasks));

  // The task card keeps list order and includes task 0, which has no due time; ts_unix stays null
  // for tasks, and more is 0 because all four fit.
  EXPECT_EQ(compact(dispatch::pull_up_page(target::Tasks{}).to_json()),
            R"({"kind":"tasks","tag":null,"query":null,"items":[)"
            R"({"id":0,"text":"no due time","due_ts":null,"ts_unix":null},)"
            R"({"id":1,"text":"late reminder","due_ts":5000,"ts_unix":null},)"
            R"({"id":3,"text":"early reminder","due_ts":1000,"ts_unix":null},)"
            R"({"id":4,"text":"same time as the late one","due_ts":5000,"ts_unix":null}],"more":0})");
  // By due time; equal ones in list order; an acknowledged one is still open.
  const auto reminders = dispatch::pull_up_page(target::Reminders{});
  EXPECT_EQ(reminders.kind, "reminders");
  std::vector<std::uint64_t> ids;
  for (const auto& item : reminders.items) ids.push_back(*item.id);
  // Trace: task 3 is due at 1000, tasks 1 and 4 both at 5000, task 0 has no due time and task 2 is
  // done, which leaves 3, 1, 4.
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{3, 1, 4}));

  // pull_up sends this same page as the payload of a single event to the kobu_bar window, with no
  // status line.
  dispatch::pull_up(*sink, target::Reminders{});
  const auto sent = sink->named(app::event::kPullUp);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].window, "kobu_bar");
  EXPECT_EQ(sent[0].payload, reminders.to_json());
  EXPECT_TRUE(sink->named(app::event::kStatus).empty());
}

TEST_F(PullUp, NotesNewestChangeFirstWithTheirBody) {
  core::notes::NoteStore notes;
  notes.add("oldest body", 100);
  notes.add("middle body", 200);
  notes.add("edited a moment ago", 300);
  // The title set here does not replace the body: the card's text is still the body.
  notes.notes[0].title = "A title";
  notes.notes[0].updated_ts = 900;
  notes.notes[2].updated_ts = 200;  // the same last change as note 1, which comes first
  hub::notes_slot().fill(std::move(notes));
  // ts_unix carries updated_ts, so 900 puts note 0 first, and notes 1 and 2 tie at 200 and keep
  // store order.
  EXPECT_EQ(compact(dispatch::pull_up_page(target::Notes{}).to_json()),
            R"({"kind":"notes","tag":null,"query":null,"items":[)"
            R"({"id":0,"text":"oldest body","due_ts":null,"ts_unix":900},)"
            R"({"id":1,"text":"middle body","due_ts":null,"ts_unix":200},)"
            R"({"id":2,"text":"edited a moment ago","due_ts":null,"ts_unix":200}],"more":0})");
}

TEST_F(PullUp, StoresNotLoadedGiveEmptyCards) {
  for (const core::command::PullUpTarget& t :
       std::vector<core::command::PullUpTarget>{target::Tasks{}, target::Reminders{}, target::Notes{},
                                                target::History{"Work"}, target::HistorySearch{"milk"}}) {
    // None of these slots was filled in this test, yet each page comes back with no items and more
    // at 0 instead of failing.
    const auto page = dispatch::pull_up_page(t);
    EXPECT_TRUE(page.items.empty());
    EXPECT_EQ(page.more, 0u);
  }
  // With no stats store to give the tag's stored spelling, the tag is kept as spoken.
  EXPECT_EQ(dispatch::pull_up_page(target::History{"Work"}).tag, "Work");
}

TEST_F(PullUp, HistoryCardsHoldTwelveEntriesNewestFirst) {
  core::stats::StatsStore stats;
  // Twenty entries at ts 1000 to 1019; only odd i get the tag work, so ten are tagged and entry 19
  // is the newest of them.
  for (int i = 0; i < 20; ++i)
    stats.record(2, 1000, 10, 1000 + i, "entry " + std::to_string(i), std::nullopt,
                 i % 2 ? std::optional<std::string>("work") : std::nullopt);
  // The newest entry, at ts 2000, and the only one containing milk; this makes 21 in all.
  stats.record(2, 1000, 10, 2000, "buy milk today", std::nullopt, std::nullopt);
  hub::stats_slot().fill(std::move(stats));

  const auto all = dispatch::pull_up_page(target::History{});
  EXPECT_EQ(all.kind, "history");
  // 21 entries and a cap of 12, so the page is full and more is positive.
  ASSERT_EQ(all.items.size(), 12u);
  EXPECT_EQ(all.items[0].text, "buy milk today");
  EXPECT_EQ(all.items[0].ts_unix, 2000u);
  // History items carry no id, unlike tasks and notes.
  EXPECT_EQ(all.items[0].id, std::nullopt);
  EXPECT_EQ(all.items[1].text, "entry 19");
  EXPECT_GT(all.more, 0u);

  // The tag as the store writes it, whatever case it was spoken in.
  const auto tagged = dispatch::pull_up_page(target::History{"WORK"});
  EXPECT_EQ(tagged.tag, "work");
  // All ten tagged entries fit under the cap, so nothing is left over.
  ASSERT_EQ(tagged.items.size(), 10u);
  EXPECT_EQ(tagged.items[0].text, "entry 19");
  EXPECT_EQ(tagged.more, 0u);

  const auto found = dispatch::pull_up_page(target::HistorySearch{"milk"});
  EXPECT_EQ(found.kind, "history");
  EXPECT_EQ(found.query, "milk");
  // A search page sets query and leaves tag null.
  EXPECT_EQ(found.tag, std::nullopt);
  ASSERT_EQ(found.items.size(), 1u);
  EXPECT_EQ(found.items[0].text, "buy milk today");
}

using Handoffs = ActionsTest;

TEST_F(Handoffs, ADocumentIsFoundByItsSpokenNameAndEachOpeningCounts) {
  DocumentStore documents;
  documents.items.push_back({7, "Tax Return", "7.pdf", core::documents::DocumentKind::Pdf, 1});
  documents.items.push_back({8, "Floor plan", "8.png", core::documents::DocumentKind::Image, 1});
  hub::documents_slot().fill(std::move(documents));

  // Outer spaces, letter case and the space inside the name are all ignored, so this finds Tax
  // Return.
  dispatch::show_document(*sink, "  taxreturn ");
  // Previews by id go through the same event and counting, which makes three openings in total.
  dispatch::preview_document(*sink, 8);
  dispatch::preview_document(*sink, 7);
  const auto previews = sink->named(app::event::kDocumentPreview);
  ASSERT_EQ(previews.size(), 3u);
  EXPECT_EQ(previews[0].window, "kobu_bar");
  EXPECT_EQ(compact(previews[0].payload), R"({"id":7,"name":"Tax Return","kind":"pdf"})");
  EXPECT_EQ(compact(previews[1].payload), R"({"id":8,"name":"Floor plan","kind":"image"})");
  // The store is loaded again from its file, so the count and the open log must have been written
  // to disk.
  const auto saved = DocumentStore::load(hub::documents_slot().path());
  EXPECT_EQ(saved.lifetime_opened, 3u);
  // Each opening appends the fixture clock's time, which is the same value for all three.
  EXPECT_EQ(saved.open_log, (std::vector<std::uint64_t>{1'700'000'000, 1'700'000'000, 1'700'000'000}));
  // Documents open in the overlay only: no window is shown or focused.
  EXPECT_TRUE(windows->calls().empty());

  // A stale id does nothing at all; an unknown name says so.
  dispatch::preview_document(*sink, 99);
  dispatch::show_document(*sink, "passport");
  EXPECT_EQ(sink->named(app::event::kDocumentPreview).size(), 3u);
  EXPECT_EQ(statuses(), std::vector<std::string>{"Error: Couldn't find that document|failed|brief"});
  EXPECT_EQ(DocumentStore::load(hub::documents_slot().path()).lifetime_opened, 3u);
}

TEST_F(Handoffs, ATemplateFoundByItsSpokenNameOpensItsFormInTheShownHub) {
  core::templates::TemplateStore templates;
  templates.items.resize(2);
  templates.items[0].id = 3;
  templates.items[0].name = "Rental Agreement";
  templates.items[1].id = 5;
  templates.items[1].name = "Invoice";
  hub::templates_slot().fill(std::move(templates));

  // Matching ignores the outer spaces, the inner space and case, as it does for documents, so this
  // finds id 3.
  dispatch::open_template(*sink, " rentalagreement ");
  // The main window is shown, and the event goes to the window named main carrying only the
  // template id.
  EXPECT_EQ(windows->calls(), std::vector<std::string>{"show_main_window"});
  const auto opened = sink->named(app::event::kOpenTemplate);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].window, "main");
  EXPECT_EQ(compact(opened[0].payload), R"({"template_id":3})");
  EXPECT_TRUE(statuses().empty());

  dispatch::open_template(*sink, "lease");
  EXPECT_EQ(sink->named(app::event::kOpenTemplate).size(), 1u);
  // A miss shows no window, so the only call is still the one from before.
  EXPECT_EQ(windows->calls().size(), 1u);
  EXPECT_EQ(statuses(), std::vector<std::string>{"Error: Couldn't find that template|failed|brief"});
}

TEST_F(Handoffs, WithoutTheirStoresNothingIsFound) {
  // Neither the documents slot nor the templates slot was filled, so both lookups miss.
  dispatch::show_document(*sink, "Tax Return");
  dispatch::open_template(*sink, "Invoice");
  EXPECT_EQ(statuses(), (std::vector<std::string>{"Error: Couldn't find that document|failed|brief",
                                                  "Error: Couldn't find that template|failed|brief"}));
  EXPECT_TRUE(windows->calls().empty());

  // No recorder runs in this build: the card says so.
  dispatch::preview_recording(*sink);
  const auto cards = sink->named(app::event::kRecordingPreview);
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].window, "kobu_bar");
  // With no recorder the card is inactive and has no start time.
  EXPECT_EQ(compact(cards[0].payload), R"({"active":false,"started_ts":null})");

  // After start with Spanish, the not-found text is the Spanish one.
  start(core::settings::Language::Spanish);
  dispatch::open_template(*sink, "Factura");
  EXPECT_EQ(statuses(), std::vector<std::string>{"Error: no se encontró esa plantilla|failed|brief"});
}

}  // namespace
}  // namespace tavlo::test
