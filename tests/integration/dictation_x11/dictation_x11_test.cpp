// One whole dictation on a real X server: the push-to-talk key held and let go through XTEST,
// the controller on the X11 desktop layer and the real clock, a simulated microphone, the real
// speech engine and the real cleanup worker on generated scripted models, and the test window
// (tools/x11_test_window) in front as the target of the paste. And the typed-command window,
// typed on the Spanish layout through XTEST into the same window. And the push-to-talk key on a
// key that is no modifier, and a typed command, where no window gets them: the bare desktop
// under a window manager, the input focus None or PointerRoot.
#include <signal.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <optional>
#include <string_view>

#include "platform/linux/x11/mac_keys.h"
#include "platform/linux/x11/x11_desktop.h"
#include "tests/integration/dictation/dictation_harness.h"
#include "tests/integration/x11/keyboard_nowhere.h"
#include "tests/integration/x11/window_manager.h"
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

// Presses and releases keys by their key symbols through XTEST, each on the first key that
// gives the symbol without a modifier, with no companion modifiers.
class XTestKeyboard {
 public:
  explicit XTestKeyboard(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    if (xcb_connection_has_error(c_)) return;
    const xcb_setup_t* setup = xcb_get_setup(c_);
    min_ = setup->min_keycode;
    mapping_ = xcb_get_keyboard_mapping_reply(
        c_, xcb_get_keyboard_mapping(c_, min_, setup->max_keycode - min_ + 1), nullptr);
  }
  ~XTestKeyboard() {
    std::free(mapping_);
    xcb_disconnect(c_);
  }
  bool has(xcb_keysym_t sym) const { return code(sym) != 0; }
  void press(xcb_keysym_t sym, bool down) {
    send(sym, down);
    // A round trip, so the server has the event before we go on.
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }
  // Only sent, no reply awaited: the server writes this connection nothing, so no output of
  // the test's own carries the recorded key along to the key tap.
  void send(xcb_keysym_t sym, bool down) {
    xcb_test_fake_input(c_, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code(sym), XCB_CURRENT_TIME,
                        XCB_NONE, 0, 0, 0);
    xcb_flush(c_);
  }
  void tap(xcb_keysym_t sym) {
    press(sym, true);
    press(sym, false);
  }
  // Printable ASCII, whose key symbols are their own codes.
  void type(std::string_view text) {
    for (const char ch : text) tap(static_cast<unsigned char>(ch));
  }

 private:
  uint8_t code(xcb_keysym_t sym) const {
    if (!mapping_) return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping_);
    const int count = xcb_get_keyboard_mapping_keysyms_length(mapping_);
    for (int i = 0; i < count / mapping_->keysyms_per_keycode; ++i)
      if (syms[i * mapping_->keysyms_per_keycode] == sym) return static_cast<uint8_t>(min_ + i);
    return 0;
  }

  xcb_connection_t* c_;
  uint8_t min_ = 0;
  xcb_get_keyboard_mapping_reply_t* mapping_ = nullptr;
};

class DictationOnX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    // Right Control stands in for Fn, the push-to-talk key, unless the test names another.
    if (fn_key)
      ::setenv(platform::x11::kFnKeyEnv, fn_key, 1);
    else
      ::unsetenv(platform::x11::kFnKeyEnv);
    ASSERT_TRUE(x.ok()) << x.error();
    if (with_test_window) {
      window = std::make_unique<TestWindow>(x, TAVLO_X11_TEST_WINDOW);
      ASSERT_TRUE(window->ready()) << "the test window did not come up";
    }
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
        cleanup, actions,
        test_stores(stores_mu, dictionary, snippets, stats, data_dir() / core::stats::kStatsFile),
        core::settings::Language::English));
    c = imp::controller();
    imp::spawn_tick_thread();  // on the real clock, as the application runs it
    ASSERT_TRUE(eventually([&] { return tap->listening.load(); }, 30s))
        << "the key tap did not start listening";
  }

  void TearDown() override {
    // The tap read it when it was created.
    ::unsetenv(platform::x11::kFnKeyEnv);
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

  // What a test may change before SetUp: the key symbol standing in for Fn (TAVLO_FN_KEY),
  // whether the test window is in front, and the cleanup of the text.
  const char* fn_key = nullptr;
  bool with_test_window = true;
  core::settings::CleanupMode cleanup = core::settings::CleanupMode::Local;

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

  XTestKeyboard keys(x.display());
  ASSERT_TRUE(keys.has(XKB_KEY_Control_R));
  const size_t window_from = window->line_count();
  keys.press(XKB_KEY_Control_R, true);
  ASSERT_TRUE(sink->wait_until([](const std::vector<tavlo::test::EmittedEvent>& ev) {
    return std::any_of(ev.begin(), ev.end(), [](const tavlo::test::EmittedEvent& e) {
      return e.event == app::event::kPillState && e.payload["state"] == "recording";
    });
  })) << "holding the key did not start a recording";
  // A second of speech at the microphone's own pace.
  ASSERT_TRUE(mic->wait_for_frames(16000, 30s));
  keys.press(XKB_KEY_Control_R, false);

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

// The push-to-talk key on Pause (as TAVLO_FN_KEY can put it), which is no modifier, and a typed
// command, pressed where no X client gets an event of them (keyboard_nowhere.h). The test sends
// each press and release without awaiting a reply, so only the key tap can make the server hand
// out what it recorded. No test window, and the text goes uncleaned: besides openbox where the
// place has it, nothing but the application itself is started.
class PushToTalkNowhere : public DictationOnX11,
                          public ::testing::WithParamInterface<x11::Nowhere> {
 protected:
  void SetUp() override {
    fn_key = "Pause";
    with_test_window = false;
    cleanup = core::settings::CleanupMode::Raw;
    ASSERT_TRUE(x.ok()) << x.error();
    if (x11::with_window_manager(GetParam())) {
      wm.emplace(x);
      ASSERT_TRUE(wm->ready()) << "openbox did not come up";
    }
    DictationOnX11::SetUp();
  }

  std::optional<x11::WindowManager> wm;
};

TEST_P(PushToTalkNowhere, TheHoldRecordsFromThePressOnAndATypedCommandRuns) {
  const std::string said = "take the bins out on monday";
  hear(said);
  XTestKeyboard keys(x.display());
  for (xcb_keysym_t sym : {XKB_KEY_Pause, XKB_KEY_Alt_R}) ASSERT_TRUE(keys.has(sym)) << sym;
  ASSERT_EQ(x11::put_keyboard_nowhere(x, GetParam()), "");
  auto logged = [&](const std::string& line) {
    return eventually([&] { return logs->has(line); });
  };

  const size_t from = named(app::event::kPillState, "state").size();
  auto pills = [&] {
    const auto all = named(app::event::kPillState, "state");
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
  };
  keys.send(XKB_KEY_Pause, true);
  // The release is not sent yet: the recording starts while the key is down.
  ASSERT_TRUE(eventually([&] { return !pills().empty(); }))
      << "the press did not reach the key tap while the key was down";
  EXPECT_EQ(pills(), std::vector<std::string>{"recording"});
  // A hold of a second and a half at the microphone's own pace.
  ASSERT_TRUE(mic->wait_for_frames(mic->frames_delivered() + 24000, 30s));
  keys.send(XKB_KEY_Pause, false);
  ASSERT_TRUE(logged("[kobu] PTT key UP")) << "the release did not reach the key tap";
  ASSERT_TRUE(eventually([&] { return pills().back() == "idle"; }, kSlow))
      << "the dictation did not end";
  EXPECT_EQ(pills(), (std::vector<std::string>{"recording", "transcribing", "done", "idle"}));
  EXPECT_EQ(named(app::event::kTranscript, "text"), std::vector<std::string>{said});
  {
    std::lock_guard lock(stores_mu);
    ASSERT_EQ(stats.sessions.size(), 1u);
    EXPECT_EQ(stats.sessions[0].text, said);
  }

  // Each letter is in the typed-command window before the next key is sent, and the second tap
  // of Right Option runs the command.
  keys.send(XKB_KEY_Alt_R, true);
  keys.send(XKB_KEY_Alt_R, false);
  ASSERT_TRUE(logged("[kobu] typed-command window armed"));
  std::string typed;
  for (const char letter : std::string_view("open tasks")) {
    keys.send(static_cast<unsigned char>(letter), true);
    typed += letter;
    ASSERT_TRUE(logged("[kobu] typed-command buffer: \"" + typed + "\""))
        << "the letter did not reach the key tap before the next key";
    keys.send(static_cast<unsigned char>(letter), false);
  }
  keys.send(XKB_KEY_Alt_R, true);
  keys.send(XKB_KEY_Alt_R, false);
  ASSERT_TRUE(eventually([&] { return !actions->calls().empty(); }, 30s)) << "nothing ran";
  EXPECT_EQ(actions->calls(), std::vector<std::string>{"pull_up(PullUp(Tasks))"});
}

INSTANTIATE_TEST_SUITE_P(Places, PushToTalkNowhere, ::testing::ValuesIn(x11::kEveryNowhere),
                         [](const auto& info) { return x11::to_string(info.param); });

// The typed-command window on the Spanish layout, where the key right of the space bar is AltGr
// and types "@", "[" and "]" with other keys.
class TypedCommandOnSpanishX11 : public DictationOnX11 {
 protected:
  void SetUp() override {
    // The application reads the layout once at start-up.
    ASSERT_TRUE(x.ok()) << x.error();
    ASSERT_EQ(x.run({"setxkbmap", "-display", x.display(), "-layout", "es"}), 0);
    DictationOnX11::SetUp();
  }
};

TEST_F(TypedCommandOnSpanishX11, AltGrCharactersAreNoTapsAndATapStillRunsACommand) {
  XTestKeyboard keys(x.display());
  for (xcb_keysym_t sym : {XKB_KEY_ISO_Level3_Shift, XKB_KEY_dead_grave, XKB_KEY_plus, XKB_KEY_2})
    ASSERT_TRUE(keys.has(sym)) << sym;
  auto altgr = [&](xcb_keysym_t sym) {
    keys.press(XKB_KEY_ISO_Level3_Shift, true);
    if (sym != XKB_KEY_NoSymbol) keys.tap(sym);
    keys.press(XKB_KEY_ISO_Level3_Shift, false);
  };
  // "[new task buy bread] mail ana@x.es": a command phrase between two AltGr characters.
  altgr(XKB_KEY_dead_grave);
  keys.type("new task buy bread");
  altgr(XKB_KEY_plus);
  keys.type(" mail ana");
  altgr(XKB_KEY_2);
  keys.type("x.es");
  const std::string typed = "[new task buy bread] mail ana@x.es";
  ASSERT_TRUE(eventually([&] { return window->field() == typed; })) << window->field().value_or("");

  // AltGr alone, a command, AltGr alone: the command runs and only its own text is erased.
  altgr(XKB_KEY_NoSymbol);
  keys.type("open tasks");
  altgr(XKB_KEY_NoSymbol);
  ASSERT_TRUE(eventually([&] { return !actions->calls().empty(); }, 30s)) << "nothing ran";
  EXPECT_EQ(actions->calls(), std::vector<std::string>{"pull_up(PullUp(Tasks))"});
  EXPECT_TRUE(eventually([&] { return window->field() == typed; }, 30s)) << window->field().value_or("");
  // The window was armed once, by the tap: no AltGr character coloured the overlay.
  std::vector<bool> armed;
  for (const auto& e : sink->named(app::event::kTypedArmed)) armed.push_back(e.payload == true);
  EXPECT_EQ(armed, (std::vector<bool>{true, false}));

  // An AltGr character inside the window is part of the command and is erased with it.
  altgr(XKB_KEY_NoSymbol);
  keys.type("search google ana");
  altgr(XKB_KEY_2);
  keys.type("x.es");
  altgr(XKB_KEY_NoSymbol);
  ASSERT_TRUE(eventually([&] { return actions->calls().size() == 2; }, 30s)) << "nothing ran";
  EXPECT_EQ(actions->calls().back(), "search_google(ana@x.es)");
  EXPECT_TRUE(eventually([&] { return window->field() == typed; }, 30s)) << window->field().value_or("");
}

}  // namespace
}  // namespace tavlo::test
