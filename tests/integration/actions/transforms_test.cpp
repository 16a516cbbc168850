// Transforms and clips on the three outcomes of a worker (an answer, an error, none to be had)
// and on what the selection holds. The fake worker stands in for answers on cue; the real one
// is in the road test.
#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include "app/dispatch/actions/transforms.h"
#include "app/engines/local_worker.h"
#include "app/models/local_llm.h"
#include "app/paste/paste.h"
#include "core/json/json.h"
#include "tests/support/voice_actions_fixture.h"

namespace tavlo::test {
namespace {

namespace dispatch = app::dispatch;
namespace hub = app::hub;
namespace imp = app::hotkey::imp;
namespace local_llm = app::models::local_llm;
using core::cleanup::TransformKind;
using core::stats::StatsStore;

// Each test supplies its worker through the spawner hook, so spawns counts how many times the
// transforms asked for a worker.
class Transforms : public ActionsTest {
 protected:
  void SetUp() override {
    ActionsTest::SetUp();
    // The history starts empty in every test, which is what lets the assertions below expect exact
    // session counts such as 1 and 3.
    hub::stats_slot().fill({});
  }
  // The cleanup model's file holds the fake worker's behaviour; every spawn is counted.
  void fake_worker(const std::string& behaviour) {
    const auto model = local_llm::cleanup_model_path();
    std::filesystem::create_directories(model.parent_path());
    // The behaviour string becomes the model file's only line, and the fake worker acts on it.
    std::ofstream(model) << behaviour << "\n";
    // The path is captured by value, so the spawner still holds it after this call returns; this
    // is captured so that each spawn is counted on the fixture.
    imp::set_worker_spawner_for_tests([this, model] {
      ++spawns;
      return local_llm::start_worker(TAVLO_FAKE_LLM_WORKER, model);
    });
  }
  void no_worker_to_be_had() {
    // The spawner hands back no worker at all. The tests below expect this to be reported as a
    // model that is still loading.
    imp::set_worker_spawner_for_tests([this]() -> std::unique_ptr<local_llm::LocalWorker> {
      ++spawns;
      return nullptr;
    });
  }
  // Returns a copy taken through the slot, so later changes to the slot do not alter what a test
  // is checking.
  static StatsStore stats() { return *hub::stats_slot().with([](StatsStore& s) { return s; }); }
  // Matches a whole log line exactly; a line that only contains the text does not count.
  bool logged(const std::string& line) const {
    const auto lines = log();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  // Atomic, so the count stays correct whichever thread calls the spawner.
  std::atomic<int> spawns{0};
};

TEST_F(Transforms, AnAnswerBecomesASummaryCardAndAHistoryRecord) {
  fake_worker("answer [[NP]]Hola a todos[[NL]]Nos vemos");
  // The selection's leading and trailing spaces stay in the recorded session text; only the answer
  // is turned into the card.
  dispatch::transform_selection(*sink, TransformKind::TranslateEn, "  Hello everyone ");
  const auto cards = sink->named(app::event::kSummary);
  ASSERT_EQ(cards.size(), 1u);
  // Translations both ways share one heading; the answer's layout markers become lines.
  EXPECT_EQ(core::json::compact(cards[0].payload), R"({"heading":"Translate","text":"Hola a todos\nNos vemos"})");
  // The session records the editor as the application in front and the fixture's wall time of
  // 1'700'000'000.
  const auto s = stats();
  ASSERT_EQ(s.sessions.size(), 1u);
  EXPECT_EQ(s.sessions[0].text, "  Hello everyone ");
  EXPECT_EQ(s.sessions[0].app, "com.example.editor");
  EXPECT_EQ(s.sessions[0].ts_unix, 1'700'000'000u);
  ASSERT_TRUE(s.sessions[0].transform);
  EXPECT_EQ(s.sessions[0].transform->kind, TransformKind::TranslateEn);
  EXPECT_EQ(s.sessions[0].transform->text, "Hola a todos\nNos vemos");
  // Loading again from the slot's path shows that the record reached the file, not just the slot.
  EXPECT_EQ(StatsStore::load(hub::stats_slot().path()).sessions.size(), 1u);
  EXPECT_TRUE(sink->named(app::event::kStatus).empty());

  // Dictated words come back for pasting, recorded by nobody here.
  const auto text = dispatch::transform_text(*sink, TransformKind::Email, "hi ana");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->first, "Hola a todos\nNos vemos");
  EXPECT_EQ(text->second, TransformKind::Email);
  EXPECT_EQ(stats().sessions.size(), 1u);
  // One spawn covers both transforms, so the worker started for the selection is reused for the
  // dictated words.
  EXPECT_EQ(spawns, 1);
}

// Each entry point reports a failure on its own: one status per call, and a log line that names
// the path that failed and ends with the worker's error text.
TEST_F(Transforms, AWorkerErrorIsAFailedTransform) {
  fake_worker("error");
  dispatch::transform_selection(*sink, TransformKind::Shorten, "a long text");
  EXPECT_FALSE(dispatch::transform_text(*sink, TransformKind::Email, "hi"));
  EXPECT_EQ(statuses(), (std::vector<std::string>{"Error: transform failed|failed|brief",
                                                  "Error: transform failed|failed|brief"}));
  EXPECT_TRUE(logged("[kobu] transform on selection failed: local llm: model exploded"));
  EXPECT_TRUE(logged("[kobu] transform failed: local llm: model exploded"));
  // A failed transform leaves no card and no history.
  EXPECT_TRUE(sink->named(app::event::kSummary).empty());
  EXPECT_TRUE(stats().sessions.empty());
}

TEST_F(Transforms, NoWorkerToBeHadMeansTheModelIsStillLoading) {
  // The model file is in place and only the spawner fails, so this case is kept separate from the
  // missing-file case below.
  fake_worker("answer never given");
  no_worker_to_be_had();
  dispatch::transform_selection(*sink, TransformKind::Bullets, "a long text");
  EXPECT_FALSE(dispatch::transform_text(*sink, TransformKind::TranslateEs, "hello"));
  EXPECT_EQ(statuses(), (std::vector<std::string>{"Error: model still loading|failed|brief",
                                                  "Error: model still loading|failed|brief"}));
  // Both calls asked for a worker and neither got one, so nothing is cached between them.
  EXPECT_EQ(spawns, 2);
  EXPECT_TRUE(stats().sessions.empty());

  // After restarting in Spanish the status list holds only the new entry, and the message follows
  // the language.
  start(core::settings::Language::Spanish);
  no_worker_to_be_had();
  dispatch::transform_selection(*sink, TransformKind::Bullets, "un texto largo");
  EXPECT_EQ(statuses(), std::vector<std::string>{"Error: el modelo aún se está cargando|failed|brief"});
}

// No model file is written in this test, so the transform stops before it reaches the spawner:
// spawns stays 0 and the status names the missing model.
TEST_F(Transforms, WordsWithoutTheModelFileStartNoWorker) {
  no_worker_to_be_had();
  EXPECT_FALSE(dispatch::transform_text(*sink, TransformKind::Email, "hi ana"));
  EXPECT_EQ(statuses(), std::vector<std::string>{"Error: cleanup model not found|failed|brief"});
  EXPECT_EQ(spawns, 0);
}

using Clips = Transforms;

TEST_F(Clips, TheSelectionIsKeptAsReadUnderTheStoresSpellingOfTheTag) {
  ASSERT_TRUE(hub::stats_slot().mutate([](StatsStore& s) {
    // Seeds one session tagged "work", so the two clips that follow land at indexes 1 and 2.
    s.record(1, 500, 5, 1000, "earlier", std::nullopt, std::string("work"));
    return true;
  }));
  desktop->set_field_text(editor, "call the bank ");
  // Selects all 14 characters, trailing space included, and the stored text keeps that space.
  desktop->select(editor, 0, 14);
  // Given as "WORK", the tag is stored as "work", the spelling the earlier session already uses.
  EXPECT_TRUE(dispatch::clip_selection(*sink, std::string("WORK")));
  EXPECT_TRUE(dispatch::clip_selection(*sink, std::nullopt));
  EXPECT_EQ(statuses(), (std::vector<std::string>{"Clipped|ok|brief", "Clipped|ok|brief"}));
  const auto s = StatsStore::load(hub::stats_slot().path());
  ASSERT_EQ(s.sessions.size(), 3u);
  EXPECT_TRUE(s.sessions[1].clip);
  EXPECT_EQ(s.sessions[1].text, "call the bank ");
  EXPECT_EQ(s.sessions[1].tag, "work");
  EXPECT_EQ(s.sessions[1].app, "com.example.editor");
  EXPECT_EQ(s.sessions[2].tag, std::nullopt);
  // The field is as it was.
  EXPECT_EQ(desktop->field_text(editor), "call the bank ");
}

// Characters 1 to 5 of "a    b" are only the four spaces, and 2 to 2 is empty. Both count as
// nothing selected, yet clip_selection still returns success.
TEST_F(Clips, NothingOrOnlySpacesSelectedClipsNothing) {
  desktop->set_field_text(editor, "a    b");
  desktop->select(editor, 1, 5);
  EXPECT_TRUE(dispatch::clip_selection(*sink, std::nullopt));
  desktop->select(editor, 2, 2);
  EXPECT_TRUE(dispatch::clip_selection(*sink, std::nullopt));
  EXPECT_EQ(statuses(), (std::vector<std::string>{"Nothing selected|failed|brief", "Nothing selected|failed|brief"}));
  EXPECT_TRUE(stats().sessions.empty());
  EXPECT_TRUE(logged("[kobu] clip: nothing selected"));
}

// Without trust the selection cannot be read. Unlike an empty selection, this comes back as an
// error, and the status repeats the paste module's own selection message.
TEST_F(Clips, ASelectionThatCannotBeReadIsTheCallersError) {
  desktop->set_trusted(false);
  const auto clipped = dispatch::clip_selection(*sink, std::nullopt);
  ASSERT_FALSE(clipped);
  EXPECT_EQ(clipped.error(), app::paste::imp::selection_error());
  EXPECT_EQ(statuses(), std::vector<std::string>{"Error: " + app::paste::imp::selection_error() + "|failed|brief"});
  EXPECT_TRUE(stats().sessions.empty());
}

}  // namespace
}  // namespace tavlo::test
