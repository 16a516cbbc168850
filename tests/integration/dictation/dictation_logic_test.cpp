// The pieces of the dictation road that decide without audio: incremental agreement, the
// final tail window, the typed erase count and support table, the session record's numbers,
// and the spoken commands' routing and statuses in both languages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app/dispatch/voice_actions.h"
#include "app/engines/worker_transforms.h"
#include "app/hotkey/session/controller.h"
#include "app/hotkey/finalisation/finalize.h"
#include "app/hotkey/passes/incremental.h"
#include "app/hotkey/finalisation/session_record.h"
#include "app/settings/settings_hooks.h"
#include "app/settings/settings_store.h"
#include "app/hotkey/tap/typed_command.h"
#include "app/hotkey/finalisation/voice_commands.h"
#include "app/paste/paste.h"
#include "app/runtime/runtime.h"
#include "app/shell/application.h"
#include "core/command/grammar.h"
#include "tests/support/recording_event_sink.h"
#include "platform/fake/simulated_desktop.h"
#include "tests/integration/dictation/recording_voice_actions.h"
#include "tests/support/settings_printers.h"
#include "tests/support/temp_dir.h"

namespace tavlo::test {
namespace {

namespace imp = app::hotkey::imp;
namespace cmd = core::command;
using app::hotkey::IncrementalState;
using app::hotkey::SampleSpan;
using core::cleanup::TransformKind;

// Every line passed to no_log lands here; the vector lives across tests, so a test that reads it
// clears it first.
std::vector<std::string> sink_log;
void no_log(const std::string& line) { sink_log.push_back(line); }

// The expectations fit start = 16000 + t × 160 at 16 kHz: " b" runs 150 → 16000 + 24000 = 40000
// and 301 → 16000 + 48160 = 64160. keep_segments_after keeps only spans that end after the
// boundary, so " a", which ends exactly at 40000, is dropped.
TEST(Incremental, SegmentTimesBecomeSampleOffsetsFromTheWindowStart) {
  const auto spans = imp::segments_to_sample_spans({{" a", 0, 150}, {" b", 150, 301}}, 16000);
  EXPECT_EQ(spans, (std::vector<SampleSpan>{{" a", 16000, 40000}, {" b", 40000, 64160}}));
  EXPECT_EQ(imp::keep_segments_after(spans, 40000), (std::vector<SampleSpan>{{" b", 40000, 64160}}));
}

// Words are compared without regard to case or repeated spaces, and starts must differ by less
// than a second: 114400 − 100000 = 14400 samples is 0.9 s and agrees, while 16000 samples is
// exactly 1 s and does not. An empty previous pass never agrees.
TEST(Incremental, AgreementNeedsTheSameWordsLessThanOneSecondApart) {
  const std::vector<SampleSpan> previous{{" Hello  World", 100000, 120000}};
  EXPECT_TRUE(imp::phrase_seen_before(previous, {"hello world", 114400, 130000}));   // 0.9 s
  EXPECT_FALSE(imp::phrase_seen_before(previous, {"hello world", 116000, 130000}));  // 1 s
  EXPECT_FALSE(imp::phrase_seen_before(previous, {"hello word", 100000, 130000}));
  EXPECT_FALSE(imp::phrase_seen_before({}, {"hello world", 100000, 130000}));
}

// The first pass has a single segment; it is the last one, so nothing is confirmed and it only
// becomes the candidate. The second pass confirms " one" and moves the boundary to its end, 16000.
// " two" is not confirmed because the earlier candidates held nothing to match it.
TEST(Incremental, PassesConfirmWhatTwoPassesAgreeOnButNeverTheLastSegment) {
  IncrementalState state{"", {}, 1, 0};
  const std::vector<SampleSpan> pass{{" one", 0, 16000}, {" two", 16000, 32000}, {" three", 32000, 48000}};
  imp::merge_pass(state, {pass[0]}, 50000, no_log);
  EXPECT_EQ(state.confirmed, "");
  EXPECT_EQ(state.candidates, std::vector<SampleSpan>{pass[0]}) << "kept for the next pass";

  imp::merge_pass(state, pass, 50000, no_log);  // agrees on " one" only
  EXPECT_EQ(state.confirmed, " one");
  EXPECT_EQ(state.boundary, 16000u);
  // Now " two" agrees too; " three" is last. (A pass hands on only what ends after the boundary.)
  imp::merge_pass(state, imp::keep_segments_after(pass, state.boundary), 60000, no_log);
  EXPECT_EQ(state.confirmed, " one two");
  EXPECT_EQ(state.boundary, 32000u);
  EXPECT_EQ(state.candidates, std::vector<SampleSpan>{pass[2]});

  // A disagreement on the first candidate stops the walk even when later ones agree.
  IncrementalState other{"", {{" x", 0, 10}, {" two", 16000, 32000}}, 1, 0};
  imp::merge_pass(other, pass, 50000, no_log);
  EXPECT_EQ(other.confirmed, "");
  EXPECT_EQ(other.boundary, 0u);
}

// 168000 samples at 16 kHz is 10.5 s with nothing confirmed, so every segment but " tomorrow" is
// taken without agreement. The boundary moves to 150000, the end of the second segment, and the
// sentence repeated across the seam appears once.
TEST(Incremental, AfterTenSecondsUnconfirmedEverythingButTheLastIsTakenAndSeamRepeatsDropped) {
  sink_log.clear();
  IncrementalState state{"", {}, 1, 0};
  imp::merge_pass(state,
                  {{" We will meet at noon.", 0, 80000},
                   {" We will meet at noon.", 80000, 150000},
                   {" tomorrow", 150000, 160000}},
                  168000, no_log);
  EXPECT_EQ(state.boundary, 150000u);
  EXPECT_EQ(state.confirmed, " We will meet at noon.");
  EXPECT_EQ(sink_log.front(), "[kobu] incremental: 10.5s unconfirmed — confirming without agreement");
}

// The start is the confirmed point less 16000 samples, floored at 0. The cutoff matches (point −
// start) / 160: 8000 gives 8000 / 160 = 50, and 48000 gives 16000 / 160 = 100. peak_level takes
// the largest magnitude, skips NaN and gives 0 on an empty buffer.
TEST(Finalize, TheTailStartsOneSecondBeforeTheConfirmedPoint) {
  EXPECT_EQ(imp::tail_window(0).start, 0u);
  EXPECT_EQ(imp::tail_window(0).cutoff, 0);
  EXPECT_EQ(imp::tail_window(8000).start, 0u);
  EXPECT_EQ(imp::tail_window(8000).cutoff, 50);
  EXPECT_EQ(imp::tail_window(48000).start, 32000u);
  EXPECT_EQ(imp::tail_window(48000).cutoff, 100);
  EXPECT_EQ(imp::peak_level({0.1f, -0.5f, std::nanf(""), 0.2f}), 0.5f);
  EXPECT_EQ(imp::peak_level({}), 0.0f);
}

// Characters are counted, not bytes: "año" is four bytes in UTF-8 but counts 3. In the last case
// only six of the seven characters count.
TEST(TypedCommand, EraseCountLeavesOutKeysThatInsertNothing) {
  EXPECT_EQ(imp::typed_erase_count("new task buy milk"), 17u);
  EXPECT_EQ(imp::typed_erase_count("año"), 3u);
  EXPECT_EQ(imp::typed_erase_count("a\x1b" "b\x7f"), 2u) << "Escape and U+007F type nothing";
  EXPECT_EQ(imp::typed_erase_count("a\tb\r\nc\x01"), 6u);
}

// A contact whose entry carries a message ("hello there") makes that BlankEmailTo unsupported; a
// bare contact or an unknown name is supported. BlankEmail and Transform are supported only when
// their text is blank.
TEST(TypedCommand, SupportTable) {
  app::runtime::ScopedRuntime runtime;
  auto actions = std::make_shared<RecordingVoiceActions>();
  actions->contacts["ana hello there"] = {"hello there"};
  actions->contacts["ana"] = {""};
  app::dispatch::install_voice_actions(actions);
  struct Case {
    cmd::CommandMatch match;
    bool supported;
  };
  const std::vector<Case> cases{
      {{cmd::AddTask{}, "buy milk", {}}, true},
      {{cmd::Paste{}, "", {}}, false},
      {{cmd::PressEnter{}, "", {}}, false},
      {{cmd::BlankEmail{}, "  ", {}}, true},
      {{cmd::BlankEmail{}, "hi there", {}}, false},
      {{cmd::Transform{TransformKind::Bullets}, "", {}}, true},
      {{cmd::Transform{TransformKind::Bullets}, "some words", {}}, false},
      {{cmd::BlankEmailTo{}, "ana hello there", {}}, false},
      {{cmd::BlankEmailTo{}, "ana", {}}, true},
      {{cmd::BlankEmailTo{}, "nobody", {}}, true},
      {{cmd::CloudInstruction{"x"}, "", {}}, false},
  };
  // The failure message names the command and its text, so a failing row can be told apart from
  // the others.
  for (const auto& c : cases) {
    EXPECT_EQ(imp::typed_supported(c.match), c.supported) << cmd::describe(c.match.command) << " "
                                                          << c.match.text;
  }
}

// 11200 / 16000 as a float falls a hair below 0.7, yet the result is 700, not 699. Negative and
// NaN durations give 0, and huge ones stop at the largest 32-bit value. The second argument of
// transform_label selects the Spanish label.
TEST(SessionRecord, DurationAndLabels) {
  EXPECT_EQ(imp::duration_to_ms(2.5f), 2500u);
  EXPECT_EQ(imp::duration_to_ms(11200.0f / 16000.0f), 700u) << "0.7 s of audio is 700 ms";
  EXPECT_EQ(imp::duration_to_ms(-1.0f), 0u);
  EXPECT_EQ(imp::duration_to_ms(std::nanf("")), 0u);
  EXPECT_EQ(imp::duration_to_ms(1e10f), 4294967295u);
  EXPECT_EQ(imp::transform_label(TransformKind::Actions, false), "Action items");
  EXPECT_EQ(imp::transform_label(TransformKind::Actions, true), "Acciones");
  EXPECT_EQ(imp::transform_label(TransformKind::TranslateEn, true), "Traducir");
}

// The command step on the simulated desktop with recording actions, in either language.
class VoiceCommands : public ::testing::TestWithParam<core::settings::Language> {
 protected:
  // HOME is set before the settings store is initialised, so any save goes under the test's own
  // directory. Only the desktop facets the command step uses are wired to the simulated desktop,
  // and log lines are captured in `log`.
  void SetUp() override {
    // Settings changes are saved; keep them in a HOME of this test's own.
    ::setenv("HOME", home.path().c_str(), 1);
    app::runtime::Services s;
    s.desktop.workspace = desktop;
    s.desktop.trust = desktop;
    s.desktop.pasteboard = desktop;
    s.desktop.key_synth = desktop;
    s.desktop.focused_value = desktop;
    s.log = [this](const std::string& l) { log.push_back(l); };
    runtime.emplace(std::move(s));
    imp::store_language(GetParam());
    imp::init_settings_store(core::settings::Settings{});
    app::hotkey::imp::connect_settings_effects();
    app::hotkey::imp::connect_engines_to_controller();
    app::dispatch::install_voice_actions(actions);
    editor = desktop->add_app("com.example.editor", "Editor");
  }
  void TearDown() override {
    // A spoken model switch reloads the speech model on a thread of its own, and a paste
    // gives the clipboard back on another.
    EXPECT_TRUE(runtime->wait_for_threads());
    // The runtime is reset only after its threads have ended, so no reload or clipboard thread
    // outlives it.
    runtime.reset();
  }
  bool es() const { return GetParam() == core::settings::Language::Spanish; }
  // Runs the command step; gives the statuses it showed as "text|ok".
  std::vector<std::string> run(imp::VoiceCommandInput input) {
    // Clearing first leaves only the statuses of this one command in the result.
    sink.clear();
    imp::run_voice_command(sink, input);
    std::vector<std::string> out;
    // Each status becomes "text|ok" or "text|failed" from its ok flag, so one string comparison
    // checks both the wording and the outcome.
    for (const auto& e : sink.named("kobu://flowbar/status")) {
      out.push_back(e.payload["text"].get<std::string>() + (e.payload["ok"] ? "|ok" : "|failed"));
    }
    return out;
  }
  // Returns the expected wording for the language under test.
  std::string pick(const char* en, const char* es_text) const { return es() ? es_text : en; }

  std::shared_ptr<platform::SimulatedDesktop> desktop = std::make_shared<platform::SimulatedDesktop>();
  std::shared_ptr<RecordingVoiceActions> actions = std::make_shared<RecordingVoiceActions>();
  tavlo::test::RecordingEventSink sink;
  std::vector<std::string> log;
  platform::ProcessId editor = 0;
  tavlo::test::TempDir home;
  // Kept optional so it can be built in SetUp after HOME is set and destroyed at a known point in
  // TearDown.
  std::optional<app::runtime::ScopedRuntime> runtime;
};

// Paste fails until remember_last_output supplies "again"; it then types that text into the
// editor. The later Undo leaves the field still reading "again".
TEST_P(VoiceCommands, StatusesOfTheStepsThatActThemselves) {
  using V = std::vector<std::string>;
  EXPECT_EQ(run({cmd::Undo{}, {}, true, true}), V{pick("Cancelled", "Cancelado") + "|ok"});
  EXPECT_EQ(run({cmd::Paste{}, {}, false, true}),
            V{pick("Nothing to paste yet", "Nada que pegar todavía") + "|failed"});
  app::dispatch::remember_last_output("again");
  EXPECT_EQ(run({cmd::Paste{}, {}, false, true}), V{pick("Pasted", "Pegado") + "|ok"});
  EXPECT_EQ(desktop->field_text(editor), "again");
  EXPECT_EQ(run({cmd::PressEnter{}, {}, false, true}), V{pick("Sent", "Enviado") + "|ok"});
  EXPECT_EQ(run({cmd::Undo{}, {}, false, true}), V{pick("Undone", "Deshecho") + "|ok"});
  EXPECT_EQ(desktop->field_text(editor), "again");
  // Nothing selected.
  EXPECT_EQ(run({cmd::Transform{TransformKind::Bullets}, TransformKind::Bullets, false, true}),
            V{pick("Nothing selected", "Nada seleccionado") + "|failed"});
  EXPECT_EQ(run({cmd::CloudInstruction{"   "}, {}, false, true}),
            V{pick("Say what to do after \"Kobu Cloud\"", "Di qué hacer después de \"Kobu nube\"") +
              "|failed"});
  EXPECT_EQ(run({cmd::SetCleanup{"whatever"}, {}, false, true}),
            V{pick("Error: unrecognized tier", "Error: nivel no reconocido") + "|failed"});
  // None of the failed commands above may tell the hub that the settings changed.
  EXPECT_TRUE(sink.named("kobu://hub/settings-changed").empty());

  // Once the desktop withdraws trust, synthesised keys fail. The error shows in the status and is
  // logged with the same text.
  desktop->set_trusted(false);
  EXPECT_EQ(run({cmd::PressEnter{}, {}, false, true}),
            V{"Error: " + app::paste::imp::keystrokes_error() + "|failed"});
  EXPECT_EQ(log.back(), "[kobu] command failed: " + app::paste::imp::keystrokes_error());
}

// The spoken tier "rápida" selects AsrModel::Base and sends exactly one settings-changed event.
// "optimal" selects CleanupMode::Local.
TEST_P(VoiceCommands, ModeSwitchesChangeTheSettingsAndTellTheHub) {
  using V = std::vector<std::string>;
  EXPECT_EQ(run({cmd::SetTranscription{"rápida"}, {}, false, true}),
            V{pick("Transcription: Rápida", "Transcripción: Rápida") + "|ok"});
  EXPECT_EQ(imp::settings_snapshot().asr_model, core::settings::AsrModel::Base);
  EXPECT_EQ(sink.named("kobu://hub/settings-changed").size(), 1u);
  EXPECT_EQ(run({cmd::SetCleanup{"optimal"}, {}, false, true}),
            V{pick("Cleanup: Optimal", "Limpieza: Optimal") + "|ok"});
  EXPECT_EQ(imp::settings_snapshot().cleanup_mode, core::settings::CleanupMode::Local);
}

// Selecting 0–7 makes "pick me" the dictionary entry. The selection is then emptied, so the
// snippet is staged with no text.
TEST_P(VoiceCommands, CommandsThatGoToTheActions) {
  desktop->set_field_text(editor, "pick me");
  desktop->select(editor, 0, 7);
  (void)run({cmd::AddToDictionary{}, {}, false, true});
  desktop->select(editor, 0, 0);
  (void)run({cmd::AddToSnippets{}, {}, false, true});
  (void)run({cmd::BlankEmail{}, {}, false, true});
  (void)run({cmd::BlankEmail{}, {}, false, false});  // words went to the router already
  (void)run({cmd::SearchDrive{}, {}, false, true});
  (void)run({cmd::AddTask{}, {}, false, true});
  (void)run({cmd::Transform{TransformKind::TranslateEs}, TransformKind::TranslateEs, false, false});
  (void)run({cmd::CloudInstruction{" what about the weather "}, {}, false, true});
  // Only four calls are expected: the BlankEmail with false as its last flag, AddTask and the
  // translation record no call here.
  EXPECT_EQ(actions->calls(),
            (std::vector<std::string>{"stage_dictionary_entry(pick me)", "stage_snippet()",
                                      "stage_blank_email()", "search_drive()"}))
      << "an unclassified cloud instruction waits for the chooser";
  // The cloud instruction is sent with its surrounding spaces trimmed, and the editor is
  // remembered as its target.
  ASSERT_EQ(sink.named("kobu://flowbar/cloud_ask").size(), 1u);
  EXPECT_EQ(sink.named("kobu://flowbar/cloud_ask")[0].payload["instruction"], "what about the weather");
  EXPECT_EQ(app::dispatch::take_cloud_ask_target(), editor);

  // With a missing API key reported, the cloud instruction ends in emit_cloud_failure rather than
  // a cloud_ask.
  actions->key_problem =
      app::dispatch::CloudKeyProblem{{core::cloud::CloudErrorCode::NoApiKey, 0, std::nullopt}, std::nullopt, true};
  (void)run({cmd::CloudInstruction{"summarise this page"}, {}, false, true});
  EXPECT_EQ(actions->calls().back(), "emit_cloud_failure(no_api_key)");
}

// The generator names each instance after its language's debug name, so the two runs can be told
// apart in the results.
INSTANTIATE_TEST_SUITE_P(
    BothLanguages, VoiceCommands,
    ::testing::Values(core::settings::Language::English, core::settings::Language::Spanish),
    [](const auto& info) { return std::string(core::settings::debug_name(info.param)); });

}  // namespace
}  // namespace tavlo::test
