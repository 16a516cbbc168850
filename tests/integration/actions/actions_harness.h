// The voice actions end to end on the simulated desktop: the application built by its own
// builder with its own voice actions and the stores' real slots in a private HOME, the real
// speech engine on a scripted model, the real worker on a scripted model when a test asks for
// one, and the commands served over real HTTP on loopback. Links and the windows are recorded,
// not opened; the wall clock stands where the test puts it.
#pragma once

#include <httplib.h>

#include <future>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/hub/store_slots.h"
#include "core/json/json.h"
#include "platform/fake/recording_opener.h"
#include "platform/fake/scripted_file_dialogs.h"
#include "platform/fake/scripted_screen_capture.h"
#include "tests/integration/dictation/dictation_harness.h"
#include "tests/support/loopback_bridge.h"
#include "tests/support/recording_window_shell.h"
#include "tests/support/voice_actions_fixture.h"

namespace tavlo::test {

inline constexpr std::uint64_t kActionsNow = 1'700'000'000;

class ActionsHarness {
 public:
  explicit ActionsHarness(core::settings::Language language = core::settings::Language::English)
      : mic(std::make_shared<audio::SimulatedInputHost>(DictationOptions{}.mic)) {
    home = make_dictation_home("tavlo-actions");
    editor = desktop->add_app("com.example.editor", "Editor");
    wall->set(kActionsNow);

    app::runtime::Services sv;
    sv.clock = clock;
    sv.sleeper = clock;
    sv.wall_clock = wall;
    sv.desktop = simulated_desktop_services(desktop);
    sv.desktop.audio_input = mic;
    sv.events = sink;
    sv.key_store = keys;
    sv.dialogs = dialogs;
    sv.screen_capture = capture;
    sv.opener = opener;
    sv.windows = windows;
    sv.log = [logs = logs](const std::string& line) { logs->add(line); };
    runtime.emplace(std::move(sv));
    bridge = std::make_unique<LoopbackBridge>();

    app::shell::ApplicationOptions o;
    core::settings::Settings s;
    s.cleanup_mode = core::settings::CleanupMode::Raw;
    s.cleanup_level = core::settings::CleanupLevel::Light;
    o.settings = s;
    o.language = language;
    o.start_model_threads = false;
    o.start_tick_thread = false;
    o.check_models = false;
    app::shell::build_application(o, &bridge->dispatcher);
    EXPECT_TRUE(desktop->wait_for_tap());
    clock->advance(std::chrono::seconds(10));
  }

  ~ActionsHarness() {
    if (::testing::Test::HasFailure()) {
      for (const auto& l : logs->lines()) std::fprintf(stderr, "log: %s\n", l.c_str());
      for (const auto& e : sink->events())
        std::fprintf(stderr, "event: %s %s\n", e.event.c_str(), e.payload.dump().c_str());
    }
    bridge.reset();
    (*runtime)->threads().request_stop();
    desktop->close_tap();
    clock->release_all();
    EXPECT_TRUE(runtime->wait_for_threads(std::chrono::seconds(180))) << "threads still running";
    runtime.reset();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }

  std::filesystem::path data_dir() const { return home / "Library/Application Support/Tavlo"; }

  // The speech engine that always hears `text`.
  void hear(const std::string& text) {
    const auto model = home / ("scripted-" + std::to_string(models_++) + ".bin");
    auto written = tools::write_scripted_model({{text, -1}}, model);
    ASSERT_TRUE(written) << written.error();
    auto loaded = asr::WhisperEngine::load(model);
    ASSERT_TRUE(loaded) << loaded.error();
    app::hotkey::imp::install_asr_engine(*loaded);
    app::hotkey::imp::mark_asr_ready();
  }

  // The real worker on a model that always answers `answer`.
  void worker_answers(const std::string& answer) {
    namespace local_llm = app::models::local_llm;
    const auto model = local_llm::cleanup_model_path();
    std::filesystem::create_directories(model.parent_path());
    ASSERT_EQ(tools::llm_models::write_scripted_qwen3(model, answer), "");
    app::hotkey::imp::set_worker_spawner_for_tests([] {
      local_llm::WorkerSearch search;
      search.exe_dir = std::filesystem::path(TAVLO_LLM_WORKER).parent_path();
      return local_llm::spawn_worker(search, local_llm::cleanup_model_path());
    });
  }

  // Holds the push-to-talk key while the microphone delivers half a second, lets go and
  // waits until the session has ended with its "done" pill.
  void say(const std::string& text) {
    hear(text);
    const auto first = pills();
    const auto before = std::count(first.begin(), first.end(), std::string("done"));
    const auto recordings = std::count(first.begin(), first.end(), std::string("recording"));
    const std::uint64_t delivered = mic->frames_delivered();
    ASSERT_TRUE(desktop->press(platform::key::kFn));
    ASSERT_TRUE(sink->wait_until([&](const std::vector<EmittedEvent>& events) {
      return std::count_if(events.begin(), events.end(), [](const EmittedEvent& e) {
               return e.event == app::event::kPillState && e.payload["state"] == "recording";
             }) > recordings;
    }));
    ASSERT_TRUE(mic->wait_for_frames(delivered + 8000, std::chrono::seconds(30)));
    clock->advance(std::chrono::milliseconds(500));
    ASSERT_TRUE(desktop->release(platform::key::kFn));
    ASSERT_TRUE(pump_until([&] {
      const auto p = pills();
      return std::count(p.begin(), p.end(), std::string("done")) > before;
    })) << text;
  }

  bool pump_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      clock->advance(std::chrono::milliseconds(50));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // Puts an ASCII text in the editor's field and selects all of it, as the user would before
  // a command.
  void select_in_editor(const std::string& text) {
    desktop->set_field_text(editor, text);
    desktop->select(editor, 0, text.size());
  }

  // One command over HTTP from the overlay: "ok <value>" or "error <payload>", compact.
  std::string invoke(const std::string& name, const core::json::Json& args = core::json::Json::object()) {
    return bridge->invoke(name, args, "kobu_bar");
  }

  // As invoke, while the clock moves on, for a command that waits on it (reading the selection).
  std::string invoke_stepping(const std::string& name, const core::json::Json& args = core::json::Json::object()) {
    auto answer = std::async(std::launch::async, [&] { return invoke(name, args); });
    EXPECT_TRUE(pump_until([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }))
        << name;
    return answer.get();
  }

  std::vector<std::string> named_texts(std::string_view name, const char* key = "text") const {
    std::vector<std::string> out;
    for (const auto& e : sink->named(name)) out.push_back(e.payload[key]);
    return out;
  }
  std::vector<std::string> pills() const { return named_texts(app::event::kPillState, "state"); }
  std::vector<std::string> statuses() const { return named_texts(app::event::kStatus); }
  std::vector<core::json::Json> payloads(std::string_view name) const {
    std::vector<core::json::Json> out;
    for (const auto& e : sink->named(name)) out.push_back(e.payload);
    return out;
  }

  template <class Store>
  static Store copy_of(app::hub::StoreSlot<Store>& slot) {
    return *slot.with([](Store& s) { return s; });
  }

  std::shared_ptr<platform::SimulatedDesktop> desktop = std::make_shared<platform::SimulatedDesktop>();
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::shared_ptr<SetWallClock> wall = std::make_shared<SetWallClock>();
  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  std::shared_ptr<platform::fake::RecordingOpener> opener = std::make_shared<platform::fake::RecordingOpener>();
  std::shared_ptr<RecordingWindowShell> windows = std::make_shared<RecordingWindowShell>();
  std::shared_ptr<LogLines> logs = std::make_shared<LogLines>();
  std::shared_ptr<platform::fake::MemoryKeyStore> keys = std::make_shared<platform::fake::MemoryKeyStore>();
  std::shared_ptr<platform::fake::ScriptedFileDialogs> dialogs = std::make_shared<platform::fake::ScriptedFileDialogs>();
  std::shared_ptr<platform::fake::ScriptedScreenCapture> capture =
      std::make_shared<platform::fake::ScriptedScreenCapture>();
  std::shared_ptr<audio::SimulatedInputHost> mic;
  std::optional<app::runtime::ScopedRuntime> runtime;
  std::unique_ptr<LoopbackBridge> bridge;
  std::filesystem::path home;
  platform::ProcessId editor = 0;

 private:
  int models_ = 0;
};

}  // namespace tavlo::test
