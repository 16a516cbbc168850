// The settings store, its commands and the effects of a change.
#include <future>

#include "app/bridge/dispatcher.h"
#include "app/settings/settings_commands.h"
#include "core/crypto/lock_set.h"
#include "core/crypto/storage_issues.h"
#include "tests/support/engines_env.h"

namespace tavlo::test {
namespace {

using core::json::Json;
using core::settings::CleanupMode;
using core::settings::Settings;

// Reads the whole file as raw bytes. If the file cannot be opened, the stream starts in a failed
// state and the result is an empty string, which the callers treat as a failure.
std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test gets a fresh hotkey environment plus a counter of overlay placements, so it can assert
// how often a change moved the overlay.
class SettingsStore : public HotkeyEnv {
 protected:
  void SetUp() override {
    HotkeyEnv::SetUp();
    // Installed after the base SetUp, so every placement requested by the code under test bumps
    // the counter instead of touching a real window.
    imp::set_overlay_placer([this] { ++placements_; });
  }

  // A filled store in raw mode (no worker wanted) on a saved file.
  Settings fill() {
    Settings s;
    s.cleanup_mode = CleanupMode::Raw;
    s.display_name = "Ana";
    imp::init_settings_store(s);
    // The store is saved once here, so the tests start from a file whose contents equal the
    // snapshot that fill returns.
    EXPECT_TRUE(imp::persist_settings());
    return s;
  }

  // Only events sent under the overlay settings name are returned, so other traffic in the
  // recorder does not affect counts.
  std::vector<tavlo::test::EmittedEvent> overlay_events() const {
    return events_->named("kobu://flowbar/settings");
  }

  // Atomic, so the count stays exact whatever thread calls the placer.
  std::atomic<int> placements_{0};
};

// Every malformed argument must be rejected with a string error naming the fault, and must leave
// the saved bytes, the snapshot, the overlay events and the placements untouched.
TEST_F(SettingsStore, ReaderFailuresRejectAndLeaveFileAndMemoryUnchanged) {
  const Settings before = fill();
  // Comparing bytes rather than parsed values catches any write that alters the file, even one
  // that keeps the same settings.
  const std::string file = read_bytes(imp::settings_path());
  ASSERT_FALSE(file.empty());

  Json whole = before.to_json();
  // Both helpers copy the valid settings, so each case differs from a good argument in exactly one
  // key.
  auto without = [&](const char* key) {
    Json j = whole;
    j.erase(key);
    return j;
  };
  auto with = [&](const char* key, Json value) {
    Json j = whole;
    j[key] = std::move(value);
    return j;
  };
  struct Case {
    const char* name;
    Json argument;
    std::string error_part;
  };
  // error_part is a substring the message must contain. Names starting with "no " also require the
  // message to equal it exactly.
  const std::vector<Case> cases{
      {"no level", without("cleanup_level"), "missing field `cleanup_level`"},
      {"no mode", without("cleanup_mode"), "missing field `cleanup_mode`"},
      {"unknown corner", with("overlay_corner", "left"), "overlay_corner"},
      {"corner of wrong type", with("overlay_corner", 3), "overlay_corner"},
      {"flag as text", with("crash_reporting_enabled", "yes"), "crash_reporting_enabled"},
      {"not an object", Json::array(), "expected an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = imp::set_settings(c.argument);
    ASSERT_FALSE(reply);
    ASSERT_TRUE(reply.error().is_string());
    EXPECT_NE(reply.error().get<std::string>().find(c.error_part), std::string::npos)
        << reply.error().get<std::string>();
    // Missing-field errors must be exactly "missing field `name`" with nothing around it.
    if (std::string(c.name).starts_with("no ")) {
      EXPECT_EQ(reply.error().get<std::string>(), c.error_part);
    }
    EXPECT_EQ(read_bytes(imp::settings_path()), file);
    EXPECT_EQ(imp::settings_snapshot(), before);
  }
  // Checked once after all cases: no rejection may reach the overlay.
  EXPECT_TRUE(overlay_events().empty());
  EXPECT_EQ(placements_, 0);
}

// Absent keys fall back to defaults and an unknown key is ignored. A successful set answers JSON
// null.
TEST_F(SettingsStore, MissingOptionalKeysTakeTheirDefaults) {
  fill();
  Json arg{{"cleanup_mode", "raw"}, {"cleanup_level", "high"}, {"display_name", "Luz"},
           {"unknown_key", 1}};
  auto reply = imp::set_settings(arg);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, Json(nullptr));
  const Settings now = imp::settings_snapshot();
  // The argument has no accent_color, so the default is expected here.
  EXPECT_EQ(now.accent_color, "magenta");
  EXPECT_EQ(now.display_name, "Luz");
  EXPECT_EQ(now.cleanup_level, core::settings::CleanupLevel::High);
  // The file written by the set loads back equal to memory.
  EXPECT_EQ(Settings::load(imp::settings_path()), now);
  auto got = imp::get_settings();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, now.to_json());
  // get_settings returns the full object, 22 keys, not only the four that were passed.
  EXPECT_EQ(got->size(), 22u);
}

TEST_F(SettingsStore, ALockedLabelStillChangesMemoryAndEffectsButRejects) {
  Settings next = fill();
  // The file is read after locking, so the comparison is against the bytes present while the label
  // is locked.
  core::crypto::lock_store("settings");
  const std::string file = read_bytes(imp::settings_path());
  // What the writer answers for this label now.
  auto expected = next.save(imp::settings_path());
  // A direct save fails while the label is locked. Its error text is the exact reply expected from
  // set_settings below.
  ASSERT_FALSE(expected);

  next.overlay_corner = core::settings::OverlayCorner::TopRight;
  next.accent_color = "teal";
  auto reply = imp::set_settings(next.to_json());
  ASSERT_FALSE(reply);
  // The writer's error text comes back as a JSON string, yet memory already holds the new value.
  EXPECT_EQ(reply.error(), Json(expected.error().text()));
  EXPECT_EQ(imp::settings_snapshot(), next);
  EXPECT_EQ(read_bytes(imp::settings_path()), file);
  // Changing corner and accent places the overlay once and sends one event to the bar window
  // carrying only those two fields.
  EXPECT_EQ(placements_, 1);
  auto sent = overlay_events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].window, "kobu_bar");
  EXPECT_EQ(sent[0].payload, (Json{{"accent", "teal"}, {"overlay_corner", "top_right"}}));
}

TEST_F(SettingsStore, OnlyDisplayNameChangesReloadNothingButStillTellTheOverlay) {
  Settings next = fill();
  const auto generation = imp::worker_generation();
  // With a fake worker in place, any spawn would show in spawns_. The checks below prove a
  // name-only change starts nothing.
  use_fake_worker(fake_model("answer hi"));
  next.display_name = "Berta";
  ASSERT_TRUE(imp::set_settings(next.to_json()));
  ASSERT_TRUE(runtime_->wait_for_threads());
  EXPECT_EQ(imp::settings_snapshot().display_name, "Berta");
  EXPECT_EQ(Settings::load(imp::settings_path()).display_name, "Berta");
  EXPECT_EQ(imp::worker_generation(), generation);
  EXPECT_EQ(spawns_, 0);
  EXPECT_EQ(placements_, 0);
  // No log line mentioning ASR also shows that no speech model load started.
  EXPECT_FALSE(imp::asr_ready()) << "no model load ran";
  for (const auto& line : log()) EXPECT_EQ(line.find("ASR"), std::string::npos) << line;
  // The overlay is still told once, even though nothing was reloaded.
  EXPECT_EQ(overlay_events().size(), 1u);
}

// A new speech model triggers a load on its own thread. The test waits for threads and expects the
// not-found line naming the base model file in models_dir.
TEST_F(SettingsStore, ChangingTheSpeechModelLoadsAgainOnAThreadOfItsOwn) {
  Settings next = fill();
  next.asr_model = core::settings::AsrModel::Base;
  ASSERT_TRUE(imp::update_settings(next));
  ASSERT_TRUE(runtime_->wait_for_threads());
  EXPECT_TRUE(imp::asr_ready());
  EXPECT_TRUE(logged("[kobu] ASR model not found at " + (models_dir() / "ggml-base.bin").string()));
}

// Only a change of cleanup mode bumps the worker generation. Raw to Local gives 1 and one spawn, a
// level change keeps 1, and Local to Raw gives 2 with the worker idle and no new spawn.
TEST_F(SettingsStore, CleanupModeChangesRaiseTheGenerationAndStartOrStopTheWorker) {
  Settings next = fill();
  use_fake_worker(fake_model("answer hi"));
  next.cleanup_mode = CleanupMode::Local;
  ASSERT_TRUE(imp::update_settings(next));
  ASSERT_TRUE(runtime_->wait_for_threads());
  EXPECT_EQ(imp::worker_generation(), 1u);
  EXPECT_EQ(imp::worker_state_for_tests(), "running");
  EXPECT_EQ(spawns_, 1);

  next.cleanup_level = core::settings::CleanupLevel::High;  // same mode: nothing happens
  ASSERT_TRUE(imp::update_settings(next));
  ASSERT_TRUE(runtime_->wait_for_threads());
  EXPECT_EQ(imp::worker_generation(), 1u);

  next.cleanup_mode = CleanupMode::Raw;
  ASSERT_TRUE(imp::update_settings(next));
  ASSERT_TRUE(runtime_->wait_for_threads());
  EXPECT_EQ(imp::worker_generation(), 2u);
  EXPECT_EQ(imp::worker_state_for_tests(), "idle");
  EXPECT_EQ(spawns_, 1);
}

// Two mode changes are issued before any wait. The later stop must win: generation 2 and an idle
// worker.
TEST_F(SettingsStore, RawLocalRawQuicklyLeavesNoWorker) {
  Settings next = fill();
  use_fake_worker(fake_model("answer hi"));
  for (auto mode : {CleanupMode::Local, CleanupMode::Raw}) {
    next.cleanup_mode = mode;
    ASSERT_TRUE(imp::update_settings(next));
  }
  ASSERT_TRUE(runtime_->wait_for_threads());
  EXPECT_EQ(imp::worker_generation(), 2u);
  EXPECT_EQ(imp::worker_state_for_tests(), "idle");
}

// The fixture never initialises the store here. update_settings still writes the file, but memory
// stays at the defaults, and persist and reset fail with the same message.
TEST_F(SettingsStore, AnEmptyStoreKeepsNothingButStillSaves) {
  Settings next;
  next.cleanup_mode = CleanupMode::Raw;
  next.display_name = "Eva";
  ASSERT_TRUE(imp::update_settings(next));
  ASSERT_TRUE(runtime_->wait_for_threads());
  EXPECT_EQ(imp::settings_snapshot(), Settings::defaults());
  // Memory holds the defaults, and their mode is compared with the new mode, so no generation
  // bump.
  EXPECT_EQ(imp::worker_generation(), 0u) << "the mode counts as unchanged";
  EXPECT_EQ(Settings::load(imp::settings_path()), next);

  auto persisted = imp::persist_settings();
  ASSERT_FALSE(persisted);
  EXPECT_EQ(persisted.error().text(), "settings store is not initialized");
  auto reset = imp::reset_settings();
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().text(), "settings store is not initialized");
}

// A reset is refused until the label is locked. When locked, it stores the defaults with both
// reporting flags off, unlocks the label, clears storage issues and leaves the worker alone.
TEST_F(SettingsStore, ResetNeedsALockedLabelAndGivesDefaultsWithoutReporting) {
  const Settings before = fill();
  auto refused = imp::reset_settings();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "settings is not locked");
  EXPECT_EQ(imp::settings_snapshot(), before);

  core::crypto::lock_store("settings");
  // A recorded issue lets the test see the reset clear it.
  core::crypto::record_storage_issue("settings", "write failed: disk full");
  ASSERT_TRUE(imp::reset_settings());
  Settings expected = Settings::defaults();
  expected.crash_reporting_enabled = false;
  expected.usage_insights_enabled = false;
  EXPECT_EQ(imp::settings_snapshot(), expected);
  EXPECT_EQ(Settings::load(imp::settings_path()), expected);
  EXPECT_FALSE(core::crypto::is_locked("settings"));
  EXPECT_TRUE(core::crypto::storage_issues().empty());
  EXPECT_EQ(imp::worker_generation(), 0u) << "a reset changes no worker";
}

TEST_F(SettingsStore, AResetWhoseSaveFailsLocksAgainAndKeepsTheOldValue) {
  const Settings before = fill();
  core::crypto::lock_store("settings");
  // A folder where the file should be makes the save fail.
  fs::remove(imp::settings_path());
  // Turning the settings path into a directory makes the save in reset fail.
  fs::create_directories(imp::settings_path() / "blocker");
  auto failed = imp::reset_settings();
  ASSERT_FALSE(failed);
  // After the failed save the label is locked again and the old value kept.
  EXPECT_TRUE(core::crypto::is_locked("settings"));
  EXPECT_EQ(imp::settings_snapshot(), before);
  // Any issue with label "settings" and reason "reset failed: " plus the error text counts. Other
  // issues may also be present.
  bool recorded = false;
  for (const auto& issue : core::crypto::storage_issues())
    recorded |= issue.label == "settings" && issue.reason == "reset failed: " + failed.error().text();
  EXPECT_TRUE(recorded);
}

// A user who opted out must not be reported on because their settings could not be read.
TEST_F(SettingsStore, ReportingConsentIsUnknownWhileTheSettingsCannotBeRead) {
  Settings opted_out;
  opted_out.crash_reporting_enabled = false;
  opted_out.usage_insights_enabled = true;
  // Saved under the current runtime's key, so the load below succeeds.
  ASSERT_TRUE(opted_out.save(imp::settings_path()));

  // Read with the key that wrote them: the user's own answer.
  imp::replace_settings_for_tests(Settings::load(imp::settings_path()));
  auto consent = imp::reporting_consent();
  ASSERT_TRUE(consent);
  EXPECT_FALSE(consent->crash_reports);
  EXPECT_TRUE(consent->usage_insights);

  // The next start has no key for them: the store comes up with the defaults, locked, and the
  // defaults (reports on) must not count as consent.
  app::runtime::ScopedRuntime next_start;
  // The load happens inside the new runtime.
  imp::init_settings_store(Settings::load(imp::settings_path()));
  ASSERT_TRUE(imp::settings_snapshot().crash_reporting_enabled) << "the defaults stand in";
  // While the defaults stand in, reporting_consent yields no value, so the reporting-on defaults
  // are never read as consent.
  EXPECT_FALSE(imp::reporting_consent());
}

// ThreeMonths maps to 7,776,000 s (90 × 86,400) and OneWeek to 604,800 s (7 × 86,400). Indefinite
// gives no limit, so nullopt.
TEST_F(SettingsStore, RetentionReadersFollowTheTable) {
  Settings s;
  s.history_retention = core::settings::HistoryRetention::Indefinite;
  s.cloud_history_retention = core::settings::HistoryRetention::ThreeMonths;
  s.recording_retention = core::settings::RecordingRetention::OneWeek;
  s.recording_transcription_enabled = false;
  imp::init_settings_store(s);
  EXPECT_EQ(imp::history_retention_secs(), std::nullopt);
  EXPECT_EQ(imp::cloud_history_retention_secs(), 7'776'000u);
  EXPECT_EQ(imp::recording_retention_secs(), 604'800u);
  EXPECT_FALSE(imp::recording_transcription_enabled());
  // No language stored yet counts as Spanish.
  EXPECT_TRUE(imp::is_spanish()) << "no language chosen yet";
  imp::store_language(core::settings::Language::English);
  imp::store_language(core::settings::Language::Spanish);  // dropped: the first value wins
  EXPECT_FALSE(imp::is_spanish());
}

// Two writers at once: every save happens under the lock that swapped the value in, so the
// file always ends as the memory does.
TEST_F(SettingsStore, RacingWritersLeaveTheFileEqualToMemory) {
  fill();
  // Each writer reads the snapshot, changes only the name and updates, eight times in a row.
  // Results are ignored because only the final agreement of file and memory is checked.
  auto writer = [](const std::string& who) {
    for (int i = 0; i < 8; ++i) {
      Settings s = imp::settings_snapshot();
      s.display_name = who + std::to_string(i);
      (void)imp::update_settings(s);
    }
  };
  // Only the last writes of a race decide the file, so the race is run many times.
  for (int round = 0; round < 12; ++round) {
    std::thread a(writer, "a"), b(writer, "b");
    a.join();
    b.join();
    // Checked after both threads joined, so no write is still in flight.
    ASSERT_EQ(Settings::load(imp::settings_path()), imp::settings_snapshot()) << "round " << round;
  }
}

// Dispatching through the registered command names reaches the same store, with a serial executor
// looping on its own thread.
TEST_F(SettingsStore, TheCommandsAreRegisteredWithTheDispatcher) {
  fill();
  app::bridge::SerialExecutor main;
  app::bridge::TaskPool pool(1);
  app::bridge::Dispatcher dispatcher(main, pool);
  app::hotkey::register_settings_commands(dispatcher);
  // The loop runs until stop() is called below, and it must be stopped before join or the join
  // would not return.
  std::thread loop([&] { main.run(); });

  // invoke must accept the command. The reply arrives through the callback into a promise, and
  // get() blocks until it is set.
  auto call = [&](const char* name, Json args) {
    std::promise<app::bridge::Reply> done;
    auto answer = done.get_future();
    EXPECT_TRUE(dispatcher.invoke(name, std::move(args), "main",
                                  [&done](app::bridge::Reply r) { done.set_value(std::move(r)); }));
    return answer.get();
  };
  Settings next = imp::settings_snapshot();
  next.email_signature = "—A";
  // The command takes the settings object under the "settings" key.
  auto set = call("set_settings", Json{{"settings", next.to_json()}});
  ASSERT_TRUE(set);
  auto got = call("get_settings", Json::object());
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, next.to_json());
  // An object holding only cleanup_mode lacks cleanup_level, so it is rejected through the
  // dispatcher as well.
  EXPECT_FALSE(call("set_settings", Json{{"settings", Json{{"cleanup_mode", "raw"}}}}));
  main.stop();
  loop.join();
}

}  // namespace
}  // namespace tavlo::test
