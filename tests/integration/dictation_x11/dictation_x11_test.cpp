// One whole dictation on a real X server: the push-to-talk key held and let go through XTEST,
// the controller on the X11 desktop layer and the real clock, a simulated microphone, the real
// speech engine and the real cleanup worker on generated scripted models, and the test window
// (tools/x11_test_window) in front as the target of the paste.
#include <signal.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include "platform/linux/x11/mac_keys.h"
#include "platform/linux/x11/x11_desktop.h"
#include "tests/integration/dictation/dictation_harness.h"
#include "tests/integration/x11/x11_harness.h"
#include "tests/support/eventually.h"

namespace tavlo::test {
namespace {

using x11::TestWindow;
using x11::Xvfb;

// The X11 key tap, telling when it listens: it has subscribed to the display's key events once
// create() returns, so a key pressed after that is seen even before run() is reached.
class ListeningKeyTap final : public platform::KeyTap {
 public:
  explicit ListeningKeyTap(std::shared_ptr<platform::x11::X11KeyTap> tap) : tap_(std::move(tap)) {}
  core::Status create(platform::KeyCallback on_event) override {
    auto created = tap_->create(std::move(on_event));
    listening = created.has_value();
    return created;
  }
  void enable() override { tap_->enable(); }
  void run() override { tap_->run(); }
  std::atomic<bool> listening{false};

 private:
  std::shared_ptr<platform::x11::X11KeyTap> tap_;
};

// Presses and releases one key by its key symbol through XTEST, with no companion modifiers.
class XTestKey {
 public:
  XTestKey(const std::string& display, xcb_keysym_t sym) : c_(xcb_connect(display.c_str(), nullptr)) {
    if (xcb_connection_has_error(c_)) return;
    const xcb_setup_t* setup = xcb_get_setup(c_);
    const uint8_t min = setup->min_keycode;
    auto* r = xcb_get_keyboard_mapping_reply(
        c_, xcb_get_keyboard_mapping(c_, min, setup->max_keycode - min + 1), nullptr);
    if (!r) return;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
    const int count = xcb_get_keyboard_mapping_keysyms_length(r);
    for (int i = 0; i < count / r->keysyms_per_keycode; ++i)
      if (syms[i * r->keysyms_per_keycode] == sym) {
        code_ = static_cast<uint8_t>(min + i);
        break;
      }
    std::free(r);
  }
  ~XTestKey() { xcb_disconnect(c_); }
  bool ok() const { return code_ != 0; }
  void press(bool down) {
    xcb_test_fake_input(c_, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code_, XCB_CURRENT_TIME,
                        XCB_NONE, 0, 0, 0);
    // A round trip, so the server has the event before we go on.
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }

 private:
  xcb_connection_t* c_;
  uint8_t code_ = 0;
};

class DictationOnX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    // Right Control stands in for Fn, the push-to-talk key.
    ::unsetenv(platform::x11::kFnKeyEnv);
    ASSERT_TRUE(x.ok()) << x.error();
    window = std::make_unique<TestWindow>(x, TAVLO_X11_TEST_WINDOW);
    ASSERT_TRUE(window->ready()) << "the test window did not come up";
    auto opened = platform::x11::X11Desktop::open(x.display());
    ASSERT_TRUE(opened) << opened.error();
    desktop = std::move(*opened);
    tap = std::make_shared<ListeningKeyTap>(desktop.key_tap);

    home = make_dictation_home("tavlo-dictation-x11");
    ASSERT_FALSE(home.empty());

    // The application's own build on this display, on the real clock.
    app::runtime::Services sv;
    sv.desktop.trust = desktop.trust;
    sv.desktop.key_tap = tap;
    sv.desktop.workspace = desktop.workspace;
    sv.desktop.key_synth = desktop.key_synth;
    sv.desktop.pasteboard = desktop.pasteboard;
    sv.desktop.primary_selection = desktop.primary_selection;
    sv.desktop.focused_value = desktop.focused_value;
    sv.desktop.keyboard_layout = desktop.layouts;
    sv.desktop.audio_input = mic;
    sv.events = sink;
    sv.key_store = std::make_shared<platform::fake::MemoryKeyStore>();
    sv.log = [logs = logs](const std::string& line) { logs->add(line); };
    runtime.emplace(std::move(sv));
    app::shell::build_application(dictation_options(
        core::settings::CleanupMode::Local, actions,
        test_stores(stores_mu, dictionary, snippets, stats, data_dir() / core::stats::kStatsFile),
        core::settings::Language::English));
    c = imp::controller();
    imp::spawn_tick_thread();  // on the real clock, as the application runs it
    ASSERT_TRUE(eventually([&] { return tap->listening.load(); }, 30s))
        << "the key tap did not start listening";
  }

  void TearDown() override {
    if (HasFailure()) {
      for (const auto& l : logs->lines()) std::fprintf(stderr, "log: %s\n", l.c_str());
      for (const auto& e : sink->events())
        std::fprintf(stderr, "event: %s %s\n", e.event.c_str(), e.payload.dump().c_str());
      for (const auto& l : window ? window->lines() : std::vector<std::string>{})
        std::fprintf(stderr, "window: %s\n", l.c_str());
    }
    if (runtime) {
      // Every thread of the road is counted, the clipboard restores too.
      (*runtime)->threads().request_stop();
      if (desktop.key_tap) desktop.key_tap->close();
      EXPECT_TRUE(runtime->wait_for_threads(180s)) << "dictation threads still running";
      c.reset();
      runtime.reset();  // a worker still running goes with its runtime
    }
    std::error_code ec;
    if (!home.empty()) fs::remove_all(home, ec);
  }

  fs::path data_dir() const { return home / "Library/Application Support/Tavlo"; }

  void hear(const std::string& text) {
    const fs::path model = home / "scripted.bin";
    auto written = tools::write_scripted_model({{text, -1}}, model);
    ASSERT_TRUE(written) << written.error();
    auto loaded = asr::WhisperEngine::load(model);
    ASSERT_TRUE(loaded) << loaded.error();
    imp::install_asr_engine(*loaded);
    imp::mark_asr_ready();
  }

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

  std::vector<std::string> named(std::string_view name, const char* key) const {
    std::vector<std::string> out;
    for (const auto& e : sink->named(name)) out.push_back(e.payload[key]);
    return out;
  }

  std::optional<std::string> clipboard_text() {
    auto text = desktop.pasteboard->read_text();
    return text ? *text : std::optional<std::string>("<read failed: " + text.error() + ">");
  }

  // Decodes and the worker's first load crawl when parallel tests share the processors.
  static constexpr auto kSlow = 180s;

  Xvfb x;
  std::unique_ptr<TestWindow> window;
  platform::x11::X11Desktop desktop;
  std::shared_ptr<ListeningKeyTap> tap;
  fs::path home;
  std::shared_ptr<audio::SimulatedInputHost> mic =
      std::make_shared<audio::SimulatedInputHost>(DictationOptions{}.mic);
  std::shared_ptr<tavlo::test::RecordingEventSink> sink = std::make_shared<tavlo::test::RecordingEventSink>();
  std::shared_ptr<LogLines> logs = std::make_shared<LogLines>();
  std::shared_ptr<RecordingVoiceActions> actions = std::make_shared<RecordingVoiceActions>();
  std::optional<app::runtime::ScopedRuntime> runtime;
  std::shared_ptr<imp::Controller> c;
  std::mutex stores_mu;
  core::dictionary::DictionaryStore dictionary;
  core::snippets::SnippetStore snippets;
  core::stats::StatsStore stats;
};

TEST_F(DictationOnX11, HeldKeyPastesCorrectedCleanedTextIntoTheWindowAndRecordsIt) {
  dictionary.entries.push_back({"John", {"jon"}, core::dictionary::DictionarySource::Manual});
  hear("so um i think we should meet jon tomorrow at noon");
  const std::string cleaned = "So I think we should meet John tomorrow at noon.";
  cleanup_answers(cleaned);
  ASSERT_TRUE(window->command("own-text earlier clipboard", "owning-text"));

  XTestKey fn(x.display(), XKB_KEY_Control_R);
  ASSERT_TRUE(fn.ok());
  const size_t window_from = window->line_count();
  fn.press(true);
  ASSERT_TRUE(sink->wait_until([](const std::vector<tavlo::test::EmittedEvent>& ev) {
    return std::any_of(ev.begin(), ev.end(), [](const tavlo::test::EmittedEvent& e) {
      return e.event == app::event::kPillState && e.payload["state"] == "recording";
    });
  })) << "holding the key did not start a recording";
  // A second of speech at the microphone's own pace.
  ASSERT_TRUE(mic->wait_for_frames(16000, 30s));
  fn.press(false);

  // The paste arrives as Control+V in the window, which takes the text from the clipboard.
  ASSERT_TRUE(window->wait_prefix("pasted ", kSlow, window_from)) << "nothing was pasted";
  EXPECT_TRUE(eventually([&] { return window->field() == cleaned; }));
  EXPECT_TRUE(window->wait_prefix("pasted \"" + cleaned + "\"", 1s, window_from));
  EXPECT_TRUE(logs->has("[kobu] DICTIONARY: \"so um i think we should meet John tomorrow at noon\""));
  EXPECT_TRUE(logs->has("[kobu] CLEANED:   \"" + cleaned + "\""));
  // The user's clipboard comes back once the paste has been read.
  EXPECT_TRUE(eventually([&] { return clipboard_text() == "earlier clipboard"; }));
  EXPECT_TRUE(eventually([&] {
    auto pills = named(app::event::kPillState, "state");
    return !named(app::event::kTranscript, "text").empty() && pills.back() == "idle";
  }, 30s));
  EXPECT_EQ(named(app::event::kTranscript, "text"), std::vector<std::string>{cleaned});

  // The history names the window's application by its class.
  {
    std::lock_guard lock(stores_mu);
    ASSERT_EQ(stats.sessions.size(), 1u);
    EXPECT_EQ(stats.sessions[0].text, cleaned);
    EXPECT_EQ(stats.sessions[0].app, "TavloTestWindow");
    EXPECT_EQ(stats.sessions[0].words, 10u);
  }
  const auto stored = core::stats::StatsStore::load(data_dir() / core::stats::kStatsFile);
  ASSERT_EQ(stored.sessions.size(), 1u);
  EXPECT_EQ(stored.sessions[0].app, "TavloTestWindow");
}

}  // namespace
}  // namespace tavlo::test
