// The whole dictation road on the simulated desktop: a private HOME with a data key, the
// controller with the real finalisation and typed commands, a simulated microphone, the real
// paste layer, the real speech engine on a generated scripted model, the real cleanup worker on
// a generated scripted model (local mode only), in-memory dictionary, snippets and statistics
// (saved to stats.json), and recording voice actions. The controller's clock is manual; the
// paste layer sleeps for real, so the clipboard comes back 1.5 s after a paste.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatch/voice_actions.h"
#include "app/hotkey/asr_loading.h"
#include "app/hotkey/background.h"
#include "app/hotkey/controller.h"
#include "app/hotkey/dictation_stores.h"
#include "app/hotkey/events.h"
#include "app/hotkey/executor.h"
#include "app/hotkey/finalize.h"
#include "app/hotkey/incremental.h"
#include "app/hotkey/key_tap.h"
#include "app/hotkey/local_worker.h"
#include "app/hotkey/settings_hooks.h"
#include "app/hotkey/settings_store.h"
#include "app/hotkey/typed_command.h"
#include "app/models/local_llm.h"
#include "app/paste/paste.h"
#include "asr/whisper_engine.h"
#include "audio/simulated_input.h"
#include "core/crypto/data_key.h"
#include "core/crypto/test_hooks.h"
#include "core/dictionary/dictionary_store.h"
#include "core/snippets/snippet_store.h"
#include "core/stats/stats_store.h"
#include "platform/fake/manual_clock.h"
#include "platform/fake/recording_event_sink.h"
#include "platform/fake/simulated_desktop.h"
#include "tests/integration/dictation/recording_voice_actions.h"
#include "tests/support/eventually.h"
#include "tools/llm_models/llm_models.h"
#include "tools/whisper_models/scripted_model.h"

namespace tavlo::test {

namespace fs = std::filesystem;
namespace imp = app::hotkey::imp;
using namespace std::chrono_literals;

// The real engine, counting the samples each final decode is given.
class CountingEngine final : public asr::AsrEngine {
 public:
  explicit CountingEngine(std::shared_ptr<asr::AsrEngine> inner) : inner_(std::move(inner)) {}
  core::Result<std::string> transcribe(std::span<const float> s, bool spanish) override {
    return inner_->transcribe(s, spanish);
  }
  core::Status warmup() override { return inner_->warmup(); }
  core::Result<std::string> transcribe_final(std::span<const float> s, bool spanish,
                                             const std::string& prompt, int64_t cutoff) override {
    final_samples = s.size();
    final_prompt = prompt;
    return inner_->transcribe_final(s, spanish, prompt, cutoff);
  }
  core::Result<std::optional<std::vector<asr::Segment>>> transcribe_incremental_abortable(
      std::span<const float> s, bool spanish, const std::string& prompt,
      const asr::AbortFlag& abort) override {
    ++incremental_passes;
    return inner_->transcribe_incremental_abortable(s, spanish, prompt, abort);
  }
  std::atomic<std::size_t> final_samples{0};
  std::atomic<int> incremental_passes{0};
  std::string final_prompt;

 private:
  std::shared_ptr<asr::AsrEngine> inner_;
};

class LogLines {
 public:
  void add(const std::string& line) {
    std::lock_guard lock(mu_);
    lines_.push_back(line);
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  bool has(const std::string& line) const {
    auto l = lines();
    return std::find(l.begin(), l.end(), line) != l.end();
  }
  bool has_prefix(const std::string& prefix) const {
    for (const auto& l : lines())
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

struct DictationOptions {
  audio::SimulatedInputOptions mic = [] {
    audio::SimulatedInputOptions o;
    o.signal = audio::SimulatedInputOptions::Signal::Tone;
    o.amplitude = 0.3f;
    o.sample_rate = 16000;
    return o;
  }();
  core::settings::CleanupMode cleanup = core::settings::CleanupMode::Raw;
};

// The process-wide state every dictation test starts from: a private HOME (made from
// `prefix`) with a real data key, English, settings with the given cleanup mode at level light,
// and the recording voice actions installed. Returns the HOME folder.
inline fs::path prepare_dictation_process(const char* prefix, core::settings::CleanupMode cleanup,
                                          std::shared_ptr<RecordingVoiceActions> actions) {
  std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  fs::path home = ::mkdtemp(tmpl.data()) ? fs::path(tmpl) : fs::path();
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("TAVLO_WORKER_THREADS", "2", 1);
  core::crypto::reset_process_state_for_tests();
  core::crypto::set_data_key(core::crypto::random_key());
  imp::reset_settings_store_for_tests();
  imp::reset_worker_state_for_tests();
  imp::reset_asr_state_for_tests();
  imp::reset_settings_hooks_for_tests();
  imp::store_language(core::settings::Language::English);
  core::settings::Settings s;
  s.cleanup_mode = cleanup;
  s.cleanup_level = core::settings::CleanupLevel::Light;
  imp::init_settings_store(s);
  app::dispatch::reset_voice_actions_for_tests();
  app::dispatch::install_voice_actions(std::move(actions));
  return home;
}

// The dictionary, snippets and history a test owns, reached by the controller the way the
// hub's stores will be: under one lock, the history saved to `stats_file` after each change.
inline void install_test_stores(std::mutex& mu, core::dictionary::DictionaryStore& dictionary,
                                core::snippets::SnippetStore& snippets, core::stats::StatsStore& stats,
                                fs::path stats_file) {
  app::hotkey::DictationStores stores;
  stores.apply_dictionary = [&mu, &dictionary](std::string_view t) -> std::optional<std::string> {
    std::lock_guard lock(mu);
    return dictionary.apply(t);
  };
  stores.expand_snippets = [&mu, &snippets](std::string_view t) -> std::optional<core::phrase_match::Replaced> {
    std::lock_guard lock(mu);
    return snippets.expand_reporting(t);
  };
  stores.update_stats = [&mu, &stats, stats_file](const std::function<void(core::stats::StatsStore&)>& change) {
    std::lock_guard lock(mu);
    change(stats);
    (void)stats.save(stats_file);
    return true;
  };
  app::hotkey::install_dictation_stores(std::move(stores));
}

class DictationHarness {
 public:
  explicit DictationHarness(DictationOptions options = {})
      : mic(std::make_shared<audio::SimulatedInputHost>(options.mic)) {
    home = prepare_dictation_process("tavlo-dictation", options.cleanup, actions);

    app::hotkey::Services sv;
    sv.clock = clock;
    sv.sleeper = clock;
    sv.trust = desktop;
    sv.key_tap = desktop;
    sv.workspace = desktop;
    sv.key_synth = desktop;
    sv.pasteboard = desktop;
    sv.focused_value = desktop;
    sv.audio_input = mic;
    sv.finalizer = std::make_shared<app::hotkey::DictationFinalizer>();
    sv.typed_commands = std::make_shared<app::hotkey::TypedCommands>();
    sv.log = [logs = logs](const std::string& line) { logs->add(line); };
    c = imp::install(std::move(sv));
    imp::set_start_instant();
    imp::store_keyboard_layout(desktop->capture_current_layout());
    imp::create_state_machine();
    imp::store_app_handle(sink);
    app::paste::imp::install_desktop({desktop, desktop, desktop, desktop, nullptr});

    install_test_stores(stores_mu, dictionary, snippets, stats, data_dir() / core::stats::kStatsFile);

    editor = desktop->add_app("com.example.editor", "Editor");
    imp::spawn_event_tap_thread();
    EXPECT_TRUE(desktop->wait_for_tap());
    clock->advance(10s);
  }

  ~DictationHarness() {
    if (::testing::Test::HasFailure()) {
      for (const auto& l : logs->lines()) std::fprintf(stderr, "log: %s\n", l.c_str());
      for (const auto& e : sink->events()) std::fprintf(stderr, "event: %s %s\n", e.event.c_str(), e.payload.dump().c_str());
    }
    c->retired = true;
    desktop->close_tap();
    clock->release_all();
    EXPECT_TRUE(imp::wait_for_threads(*c, 180s)) << "dictation threads still running";
    imp::install(app::hotkey::Services{});
    EXPECT_TRUE(imp::wait_for_detached_threads());
    imp::reset_worker_state_for_tests();
    app::hotkey::install_dictation_stores({});
    app::dispatch::reset_voice_actions_for_tests();
    // The clipboard restore threads of the last paste sleep for real.
    std::this_thread::sleep_for(1600ms);
    app::paste::imp::install_desktop({});
    std::error_code ec;
    fs::remove_all(home, ec);
  }

  fs::path data_dir() const { return home / "Library/Application Support/Tavlo"; }

  // The speech engine that always hears `script`.
  void hear(const std::vector<tools::ScriptedSegment>& script) {
    const fs::path model = home / ("scripted-" + std::to_string(models_++) + ".bin");
    auto written = tools::write_scripted_model(script, model);
    ASSERT_TRUE(written) << written.error();
    auto loaded = asr::WhisperEngine::load(model);
    ASSERT_TRUE(loaded) << loaded.error();
    engine = std::make_shared<CountingEngine>(*loaded);
    imp::install_asr_engine(engine);
    imp::mark_asr_ready();
  }

  // The real worker on a model that always answers `answer`.
  void cleanup_answers(const std::string& answer) {
    namespace local_llm = app::models::local_llm;
    const fs::path model = local_llm::cleanup_model_path();
    fs::create_directories(model.parent_path());
    ASSERT_EQ(tools::llm_models::write_scripted_qwen3(model, answer), "");
    imp::set_worker_spawner_for_tests([] {
      local_llm::WorkerSearch search;
      search.exe_dir = fs::path(TAVLO_LLM_WORKER).parent_path();
      return local_llm::spawn_worker(search, local_llm::cleanup_model_path());
    });
  }

  // Steps the manual clock until `done` holds (the finalisation's short waits and the
  // pill's return to idle sleep on it); false after 180 s of real time, since decodes crawl
  // when parallel tests share the cores.
  bool pump_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 180s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      clock->advance(50ms);
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  // Waits in real time, the manual clock standing still (a pass needs no clock, and moving it
  // would carry the session towards its time limit); false after 180 s.
  bool wait_real(const std::function<bool()>& done) { return eventually(done, 180s); }

  std::vector<std::string> named_texts(const std::string& name, const char* key = "text") const {
    std::vector<std::string> out;
    for (const auto& e : sink->named(name)) out.push_back(e.payload[key]);
    return out;
  }
  std::vector<std::string> transcripts() const { return named_texts(app::hotkey::event::kTranscript); }
  std::vector<std::string> statuses() const { return named_texts(app::hotkey::event::kStatus); }
  std::vector<std::string> pills() const {
    return named_texts(app::hotkey::event::kPillState, "state");
  }

  // Holds the push-to-talk key until the microphone has delivered `frames`, then lets go and
  // waits until the session is finished (its transcript sent, or the pill back to idle).
  void dictate(std::uint64_t frames = 8000) {
    const auto before_transcripts = transcripts().size();
    const auto first_pills = pills();
    const auto before_done = std::count(first_pills.begin(), first_pills.end(), std::string("done"));
    const auto recordings = std::count(first_pills.begin(), first_pills.end(), std::string("recording"));
    const std::uint64_t delivered = mic->frames_delivered();
    ASSERT_TRUE(desktop->press(platform::key::kFn));
    ASSERT_TRUE(sink->wait_until([&](const std::vector<platform::EmittedEvent>& ev) {
      return std::count_if(ev.begin(), ev.end(), [](const platform::EmittedEvent& e) {
               return e.event == app::hotkey::event::kPillState && e.payload["state"] == "recording";
             }) > recordings;
    }));
    ASSERT_TRUE(mic->wait_for_frames(delivered + frames, 30s));
    clock->advance(500ms);
    ASSERT_TRUE(desktop->release(platform::key::kFn));
    ASSERT_TRUE(pump_until([&] {
      auto p = pills();
      return transcripts().size() > before_transcripts &&
             std::count(p.begin(), p.end(), std::string("done")) > before_done;
    }));
  }

  std::shared_ptr<platform::SimulatedDesktop> desktop = std::make_shared<platform::SimulatedDesktop>();
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::shared_ptr<platform::RecordingEventSink> sink = std::make_shared<platform::RecordingEventSink>();
  std::shared_ptr<LogLines> logs = std::make_shared<LogLines>();
  std::shared_ptr<RecordingVoiceActions> actions = std::make_shared<RecordingVoiceActions>();
  std::shared_ptr<audio::SimulatedInputHost> mic;
  std::shared_ptr<CountingEngine> engine;
  std::shared_ptr<imp::Controller> c;
  fs::path home;
  platform::ProcessId editor = 0;

  std::mutex stores_mu;
  core::dictionary::DictionaryStore dictionary;
  core::snippets::SnippetStore snippets;
  core::stats::StatsStore stats;

 private:
  int models_ = 0;
};

}  // namespace tavlo::test
