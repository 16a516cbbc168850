// Whole dictations on the simulated desktop with the real speech engine and the real worker.
#include <map>

#include "tests/integration/dictation/dictation_harness.h"

namespace tavlo::test {
namespace {

using tools::ScriptedSegment;

std::vector<ScriptedSegment> words(const std::string& text) { return {{text, -1}}; }

TEST(DictationRoad, HeldKeyPastesCorrectedCleanedTextAndRecordsIt) {
  DictationOptions o;
  o.cleanup = core::settings::CleanupMode::Local;
  DictationHarness h(o);
  h.dictionary.entries.push_back({"John", {"jon"}, core::dictionary::DictionarySource::Manual});
  h.hear(words("so um i think we should meet jon tomorrow at noon"));
  const std::string cleaned = "So I think we should meet John tomorrow at noon.";
  h.cleanup_answers(cleaned);
  h.desktop->set_pasteboard_text("earlier clipboard");

  h.dictate();
  EXPECT_EQ(h.desktop->field_text(h.editor), cleaned);
  EXPECT_EQ(h.transcripts(), std::vector<std::string>{cleaned});
  EXPECT_TRUE(h.logs->has("[kobu] DICTIONARY: \"so um i think we should meet John tomorrow at noon\""));
  EXPECT_TRUE(h.logs->has("[kobu] CLEANED:   \"" + cleaned + "\""));
  // The user's clipboard comes back after the paste.
  EXPECT_TRUE(h.pump_until([&] { return h.desktop->pasteboard_text() == "earlier clipboard"; }));
  {
    std::lock_guard lock(h.stores_mu);
    ASSERT_EQ(h.stats.sessions.size(), 1u);
    const auto& r = h.stats.sessions[0];
    EXPECT_EQ(r.text, cleaned);
    EXPECT_EQ(r.app, "com.example.editor");
    EXPECT_EQ(r.words, 10u);
    EXPECT_GT(r.duration_ms, 0u);
    EXPECT_EQ(h.stats.lifetime_snippets_expanded, 0u);
  }
  // The history on disk holds the record too.
  const auto stored = core::stats::StatsStore::load(h.data_dir() / core::stats::kStatsFile);
  ASSERT_EQ(stored.sessions.size(), 1u);
  EXPECT_EQ(stored.sessions[0].app, "com.example.editor");
  EXPECT_TRUE(h.pump_until([&] { return h.pills().back() == "idle"; }));

  // A spoken snippet trigger: the expansion gets layout treatment only, never the model, and
  // the expansion is counted.
  h.snippets.entries.push_back({"my sign off", "Best regards, Ana"});
  h.hear(words("my sign off"));
  h.dictate();
  EXPECT_EQ(h.desktop->field_text(h.editor), cleaned + "Best regards, Ana");
  EXPECT_TRUE(h.logs->has("[kobu] SNIPPETS:   \"Best regards, Ana\""));
  std::lock_guard lock(h.stores_mu);
  EXPECT_EQ(h.stats.lifetime_snippets_expanded, 1u);
  ASSERT_EQ(h.stats.sessions.size(), 2u);
  EXPECT_EQ(h.stats.sessions[1].text, "Best regards, Ana");
}

TEST(DictationRoad, LongDictationConfirmsTextOnTheWayAndDecodesOnlyTheTail) {
  DictationOptions o;
  o.mic.speed = 0;                    // the whole 30 s arrive at once
  o.mic.total_frames = 30 * 16000;
  DictationHarness h(o);
  // Segments every 3 s of the decoded window.
  h.hear({{"alpha", 300}, {"bravo", 600}, {"charlie", 900}, {"delta", 1200}, {"echo", 1500},
          {"foxtrot", 1800}, {"golf", 2100}, {"hotel", 2400}, {"india", 2700}});
  ASSERT_TRUE(h.desktop->press(platform::key::kFn));
  ASSERT_TRUE(h.mic->wait_for_frames(30 * 16000, 30s));
  // Ticks 8 s, 12 s, ... after the start ask for passes; each is waited for.
  for (int second = 8; second <= 28; second += 4) {
    h.clock->advance(second == 8 ? 8s : 4s);
    const int before = h.engine->incremental_passes.load();
    imp::tick_once(h.c);
    ASSERT_TRUE(h.wait_real([&] {
      return h.engine->incremental_passes.load() > before && !imp::pass_running().load();
    }));
  }
  EXPECT_TRUE(h.logs->has("[kobu] incremental: 30.0s unconfirmed — confirming without agreement"));
  EXPECT_TRUE(h.logs->has_prefix("[kobu] incremental CONFIRMED: \" alpha bravo"));
  ASSERT_TRUE(h.desktop->release(platform::key::kFn));
  ASSERT_TRUE(h.pump_until([&] { return !h.transcripts().empty(); }));
  // The final pass was given a tail well short of the 30 s, with the confirmed text as prompt.
  EXPECT_GT(h.engine->final_samples.load(), 0u);
  EXPECT_LT(h.engine->final_samples.load(), 10u * 16000);
  EXPECT_EQ(h.engine->final_prompt.rfind(" alpha bravo", 0), 0u) << h.engine->final_prompt;
  EXPECT_EQ(h.desktop->field_text(h.editor).rfind("alpha bravo", 0), 0u) << h.desktop->field_text(h.editor);
}

TEST(DictationRoad, SpokenCommands) {
  DictationHarness h;
  // A text command: its words go to the router, nothing is pasted.
  h.hear(words("kobu new task buy milk"));
  h.dictate();
  EXPECT_EQ(h.desktop->field_text(h.editor), "");
  EXPECT_EQ(h.actions->calls(),
            std::vector<std::string>{"run_text_command(AddTask, buy milk, tz 0)"});
  EXPECT_TRUE(h.logs->has("[kobu] voice command: AddTask"));

  // Words, then Return.
  h.hear(words("hello there kobu enter"));
  h.dictate();
  EXPECT_EQ(h.desktop->field_text(h.editor), "hello there\n");
  EXPECT_EQ(h.statuses().back(), "Sent");

  // Words, then undo: nothing pasted, nothing undone.
  h.hear(words("scratch that please kobu undo"));
  h.dictate();
  EXPECT_EQ(h.desktop->field_text(h.editor), "hello there\n");
  EXPECT_EQ(h.statuses().back(), "Cancelled");
  EXPECT_EQ(h.transcripts().back(), "");
  std::lock_guard lock(h.stores_mu);
  // The task's words and the words before Return; not the cancelled ones.
  ASSERT_EQ(h.stats.sessions.size(), 2u);
  EXPECT_EQ(h.stats.sessions[0].text, "buy milk");
  EXPECT_EQ(h.stats.sessions[1].text, "hello there");
}

TEST(DictationRoad, NoSpeechEngineEndsTheSessionAtOnce) {
  DictationHarness h;
  ASSERT_TRUE(h.desktop->press(platform::key::kFn));
  ASSERT_TRUE(h.mic->wait_for_frames(4000, 30s));
  h.clock->advance(500ms);
  ASSERT_TRUE(h.desktop->release(platform::key::kFn));
  ASSERT_TRUE(h.pump_until([&] { return !h.statuses().empty() && h.pills().back() == "idle"; }));
  EXPECT_EQ(h.statuses(), std::vector<std::string>{"No transcription model"});
  EXPECT_TRUE(h.transcripts().empty());
  auto pills = h.pills();
  EXPECT_EQ(std::count(pills.begin(), pills.end(), std::string("done")), 0);
  // The key works again.
  h.hear(words("hello"));
  h.dictate();
  EXPECT_EQ(h.desktop->field_text(h.editor), "hello");
}

void type_text(DictationHarness& h, const std::string& ascii) {
  namespace k = platform::key;
  static const std::map<char, platform::KeyCode> codes{
      {'a', k::kA}, {'b', k::kB}, {'c', k::kC}, {'d', k::kD}, {'e', k::kE}, {'f', k::kF},
      {'g', k::kG}, {'h', k::kH}, {'i', k::kI}, {'j', k::kJ}, {'k', k::kK}, {'l', k::kL},
      {'m', k::kM}, {'n', k::kN}, {'o', k::kO}, {'p', k::kP}, {'q', k::kQ}, {'r', k::kR},
      {'s', k::kS}, {'t', k::kT}, {'u', k::kU}, {'v', k::kV}, {'w', k::kW}, {'x', k::kX},
      {'y', k::kY}, {'z', k::kZ}, {' ', k::kSpace}};
  for (char ch : ascii) ASSERT_TRUE(h.desktop->tap(codes.at(ch))) << ch;
}

TEST(DictationRoad, TypedCommandsAreErasedThenRun) {
  DictationHarness h;
  h.desktop->set_field_text(h.editor, "keep ");
  ASSERT_TRUE(h.desktop->tap(platform::key::kRightOption));
  type_text(h, "kobu new task buy");  // 17 characters
  ASSERT_TRUE(h.desktop->tap(platform::key::kRightOption));
  ASSERT_TRUE(h.pump_until([&] { return !h.statuses().empty(); }));
  EXPECT_EQ(h.statuses(), std::vector<std::string>{"Added to Tasks"});
  EXPECT_EQ(h.actions->calls(), std::vector<std::string>{"add_task_and_save(buy)"});
  EXPECT_EQ(h.desktop->field_text(h.editor), "keep ");
  int deletes = 0;
  for (const auto& k : h.desktop->posted_keys()) deletes += k.down && k.key_code == platform::key::kDelete;
  EXPECT_EQ(deletes, 17);

  // A snippet trigger typed: erased and replaced by its expansion.
  {
    std::lock_guard lock(h.stores_mu);
    h.snippets.entries.push_back({"brb", "be right back"});
  }
  ASSERT_TRUE(h.desktop->tap(platform::key::kRightOption));
  type_text(h, "brb");
  ASSERT_TRUE(h.desktop->tap(platform::key::kRightOption));
  ASSERT_TRUE(h.pump_until([&] { return h.desktop->field_text(h.editor) == "keep be right back"; }));
}

}  // namespace
}  // namespace tavlo::test
