// The whole dictation road on the simulated desktop: a private HOME with a data key, the
// controller with the real finalisation and typed commands, a simulated microphone, the real
// paste layer, the real speech engine on a generated scripted model, the real cleanup worker on
// a generated scripted model (local mode only), in-memory dictionary, snippets and statistics
// (saved to stats.json), and recording voice actions, built by the application's own builder
// in a runtime of the test's own. The controller's clock is manual; the paste layer sleeps for
// real, so the clipboard comes back 1.5 s after a paste (its thread is counted and waited for).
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
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatch/voice_actions.h"
#include "app/engines/asr_loading.h"
#include "app/hotkey/session/controller.h"
#include "app/hotkey/session/events.h"
#include "app/hotkey/session/executor.h"
#include "app/hotkey/finalisation/finalize.h"
#include "app/hotkey/passes/incremental.h"
#include "app/hotkey/tap/key_tap.h"
#include "app/engines/local_worker.h"
#include "app/hotkey/tap/typed_command.h"
#include "app/models/local_llm.h"
#include "app/paste/paste.h"
#include "app/runtime/runtime.h"
#include "app/shell/application.h"
#include "asr/whisper_engine.h"
#include "audio/simulated_input.h"
#include "core/dictionary/dictionary_store.h"
#include "core/snippets/snippet_store.h"
#include "core/stats/stats_store.h"
#include "platform/fake/manual_clock.h"
#include "platform/fake/memory_key_store.h"
#include "tests/support/recording_event_sink.h"
#include "platform/fake/simulated_desktop.h"
#include "tests/integration/dictation/recording_voice_actions.h"
#include "tests/support/counting_engine.h"
#include "tests/support/eventually.h"
#include "tools/llm_models/llm_models.h"
#include "tools/whisper_models/scripted_model.h"
#include "tests/support/simulated_runtime.h"

namespace tavlo::test {

namespace fs = std::filesystem;
namespace imp = app::hotkey::imp;
using namespace std::chrono_literals;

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
  core::settings::Language language = core::settings::Language::English;
  // The keyboard the user types on; the desktop's US layout when none.
  std::shared_ptr<const platform::KeyboardLayout> keyboard;
};

// A private HOME for one dictation test (made from `prefix`); empty when it cannot be made.
inline fs::path make_dictation_home(const char* prefix) {
  std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  fs::path home = ::mkdtemp(tmpl.data()) ? fs::path(tmpl) : fs::path();
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("TAVLO_WORKER_THREADS", "2", 1);
  return home;
}

// The dictionary, snippets and history a test owns, reached by the controller the way the
// hub's stores are: under one lock, the history saved to `stats_file` after each change.
inline app::hotkey::DictationStores test_stores(std::mutex& mu, core::dictionary::DictionaryStore& dictionary,
                                                core::snippets::SnippetStore& snippets,
                                                core::stats::StatsStore& stats, fs::path stats_file) {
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
  return stores;
}

// What every dictation test builds its application with: the language, settings with the given
// cleanup mode at level light, the recording voice actions and the test's own stores.
inline app::shell::ApplicationOptions dictation_options(core::settings::CleanupMode cleanup,
                                                        std::shared_ptr<RecordingVoiceActions> actions,
                                                        app::hotkey::DictationStores stores,
                                                        core::settings::Language language) {
  app::shell::ApplicationOptions o;
  core::settings::Settings s;
  s.cleanup_mode = cleanup;
  s.cleanup_level = core::settings::CleanupLevel::Light;
  s.language = language;
  o.settings = s;
  o.language = language;
  o.voice_actions = std::move(actions);
  o.dictation_stores = std::move(stores);
  // The test installs its own speech engine and worker, and steps the clock itself.
  o.start_model_threads = false;
  o.start_tick_thread = false;
  o.check_models = false;
  return o;
}

class DictationHarness {
 public:
  explicit DictationHarness(DictationOptions options = {})
      : mic(std::make_shared<audio::SimulatedInputHost>(options.mic)) {
    home = make_dictation_home("tavlo-dictation");
    editor = desktop->add_app("com.example.editor", "Editor");
    if (options.keyboard) desktop->set_keyboard_layout(options.keyboard);

    app::runtime::Services sv;
    sv.clock = clock;
    sv.sleeper = clock;
    sv.desktop = tavlo::test::simulated_desktop_services(desktop);
    sv.desktop.audio_input = mic;
    sv.events = sink;
    sv.key_store = std::make_shared<platform::fake::MemoryKeyStore>();
    sv.log = [logs = logs](const std::string& line) { logs->add(line); };
    runtime.emplace(std::move(sv));
    app::shell::build_application(dictation_options(
        options.cleanup, actions,
        test_stores(stores_mu, dictionary, snippets, stats, data_dir() / core::stats::kStatsFile),
        options.language));
    c = imp::controller();

    EXPECT_TRUE(desktop->wait_for_tap());
    clock->advance(10s);
  }

  ~DictationHarness() {
    if (::testing::Test::HasFailure()) {
      for (const auto& l : logs->lines()) std::fprintf(stderr, "log: %s\n", l.c_str());
      for (const auto& e : sink->events()) std::fprintf(stderr, "event: %s %s\n", e.event.c_str(), e.payload.dump().c_str());
    }
    // Every thread of the road is counted, the clipboard restores too: stop and wait for them.
    (*runtime)->threads().request_stop();
    desktop->close_tap();
    clock->release_all();
    EXPECT_TRUE(runtime->wait_for_threads(180s)) << "dictation threads still running";
    c.reset();
    runtime.reset();  // a worker still running goes with its runtime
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

  std::vector<std::string> named_texts(std::string_view name, const char* key = "text") const {
    std::vector<std::string> out;
    for (const auto& e : sink->named(name)) out.push_back(e.payload[key]);
    return out;
  }
  std::vector<std::string> transcripts() const { return named_texts(app::event::kTranscript); }
  std::vector<std::string> statuses() const { return named_texts(app::event::kStatus); }
  std::vector<std::string> pills() const {
    return named_texts(app::event::kPillState, "state");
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
    ASSERT_TRUE(sink->wait_until([&](const std::vector<tavlo::test::EmittedEvent>& ev) {
      return std::count_if(ev.begin(), ev.end(), [](const tavlo::test::EmittedEvent& e) {
               return e.event == app::event::kPillState && e.payload["state"] == "recording";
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
  std::shared_ptr<tavlo::test::RecordingEventSink> sink = std::make_shared<tavlo::test::RecordingEventSink>();
  std::shared_ptr<LogLines> logs = std::make_shared<LogLines>();
  std::shared_ptr<RecordingVoiceActions> actions = std::make_shared<RecordingVoiceActions>();
  std::shared_ptr<audio::SimulatedInputHost> mic;
  std::shared_ptr<CountingEngine> engine;
  std::optional<app::runtime::ScopedRuntime> runtime;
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
