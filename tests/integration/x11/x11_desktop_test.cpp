// The X11 desktop layer against a real X server (Xvfb, one per test) and a real X client of our
// own with a text field: the key tap, key synthesis, the clipboard, the workspace, the layout
// and the trust check.
#include <signal.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <atomic>
#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/key_codes.h"
#include "platform/linux/x11/clipboard.h"
#include "platform/linux/x11/key_tap.h"
#include "platform/linux/x11/mac_keys.h"
#include "platform/linux/x11/trust.h"
#include "platform/linux/x11/workspace.h"
#include "platform/linux/x11/x11_desktop.h"
#include "platform/linux/x11/xkb_layout.h"
#include "platform/linux/x11/xtest_key_synth.h"
#include "tests/support/eventually.h"
#include "keyboard_nowhere.h"
#include "window_manager.h"
#include "x11_harness.h"

namespace tavlo::platform::x11 {
namespace {

using namespace std::chrono_literals;
using tavlo::test::eventually;
using test::x11::TestWindow;
using test::x11::Xvfb;

class X11Layer : public ::testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    ::unsetenv(kFnKeyEnv);
    ASSERT_TRUE(x.ok()) << x.error();
  }
  std::unique_ptr<TestWindow> open_window() {
    auto w = std::make_unique<TestWindow>(x, TAVLO_X11_TEST_WINDOW);
    EXPECT_TRUE(w->ready()) << "the test window did not come up";
    return w;
  }
  int xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return x.run(args);
  }
  Xvfb x;
};

// The tap on its own thread, collecting what it reports.
class TapRecorder {
 public:
  explicit TapRecorder(const std::string& display) : tap_(display) {
    auto created = tap_.create([this](const KeyEvent& e) {
      std::lock_guard lock(mu_);
      events_.push_back(e);
    });
    ok_ = created.has_value();
    if (ok_) thread_ = std::thread([this] { tap_.run(); });
  }
  ~TapRecorder() {
    tap_.close();
    if (thread_.joinable()) thread_.join();
  }
  bool ok() const { return ok_; }
  std::vector<KeyEvent> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }
  // Waits until `n` events arrived (and a little longer for any stray extra one).
  std::vector<KeyEvent> wait_for(size_t n) {
    eventually([&] { return events().size() >= n; });
    std::this_thread::sleep_for(100ms);
    return events();
  }

 private:
  X11KeyTap tap_;
  bool ok_ = false;
  std::thread thread_;
  std::mutex mu_;
  std::vector<KeyEvent> events_;
};

constexpr KeyEventType kFlags = KeyEventType::FlagsChanged;
constexpr KeyEventType kDown = KeyEventType::KeyDown;

// Presses and releases keys by key symbol through XTEST, exactly as given (xdotool adds
// companion modifier keys of its own to a modifier key, see the xdotool test below).
class RawKeys {
 public:
  explicit RawKeys(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    const xcb_setup_t* setup = xcb_get_setup(c_);
    min_ = setup->min_keycode;
    auto* r = xcb_get_keyboard_mapping_reply(
        c_, xcb_get_keyboard_mapping(c_, min_, setup->max_keycode - min_ + 1), nullptr);
    per_ = r->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
    syms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(r));
    std::free(r);
  }
  ~RawKeys() { xcb_disconnect(c_); }
  void key(xcb_keysym_t sym, bool press) {
    send(sym, press);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }
  // Only sent, no reply awaited: the server writes this connection nothing, so no output of
  // the test's own carries the recorded key along.
  void send(xcb_keysym_t sym, bool press) {
    for (size_t i = 0; i < syms_.size() / per_; ++i)
      if (syms_[i * per_] == sym) {
        xcb_test_fake_input(c_, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE,
                            static_cast<uint8_t>(min_ + i), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(c_);
        return;
      }
    ADD_FAILURE() << "no key for key symbol " << sym;
  }

 private:
  xcb_connection_t* c_;
  uint8_t min_ = 8;
  uint8_t per_ = 1;
  std::vector<xcb_keysym_t> syms_;
};

struct Press {
  xcb_keysym_t sym;
  bool down;
};
struct TapCase {
  const char* name;
  std::vector<Press> presses;
  std::vector<KeyEvent> expected;
};

TEST_F(X11Layer, KeyTapReportsKeysAsTheControllerCodesAndFlags) {
  TapRecorder tap(x.display());
  ASSERT_TRUE(tap.ok());
  RawKeys keys(x.display());
  const KeyFlags shift_l = flag::kShift | flag::kLeftShiftKey;
  const KeyFlags command_l = flag::kCommand | flag::kLeftCommandKey;
  const std::vector<TapCase> cases = {
      {"right shift down and up",
       {{XKB_KEY_Shift_R, true}, {XKB_KEY_Shift_R, false}},
       {{kFlags, key::kRightShift, flag::kShift | flag::kRightShiftKey},
        {kFlags, key::kRightShift, 0}}},
      {"left command double tap",
       {{XKB_KEY_Super_L, true}, {XKB_KEY_Super_L, false}, {XKB_KEY_Super_L, true},
        {XKB_KEY_Super_L, false}},
       {{kFlags, key::kLeftCommand, command_l},
        {kFlags, key::kLeftCommand, 0},
        {kFlags, key::kLeftCommand, command_l},
        {kFlags, key::kLeftCommand, 0}}},
      {"command c while left command is held",
       {{XKB_KEY_Super_L, true}, {XKB_KEY_c, true}, {XKB_KEY_c, false}, {XKB_KEY_Super_L, false}},
       {{kFlags, key::kLeftCommand, command_l},
        {kDown, key::kC, command_l},
        {kFlags, key::kLeftCommand, 0}}},
      {"right control stands in for fn",
       {{XKB_KEY_Control_R, true}, {XKB_KEY_Control_R, false}},
       {{kFlags, key::kFn, flag::kSecondaryFn}, {kFlags, key::kFn, 0}}},
      {"left control is itself",
       {{XKB_KEY_Control_L, true}, {XKB_KEY_Control_L, false}},
       {{kFlags, key::kLeftControl, flag::kControl | flag::kLeftControlKey},
        {kFlags, key::kLeftControl, 0}}},
      {"right option, as Alt_R and as ISO_Level3_Shift",
       {{XKB_KEY_Alt_R, true}, {XKB_KEY_Alt_R, false}, {XKB_KEY_ISO_Level3_Shift, true},
        {XKB_KEY_ISO_Level3_Shift, false}},
       {{kFlags, key::kRightOption, flag::kOption | flag::kRightOptionKey},
        {kFlags, key::kRightOption, 0},
        {kFlags, key::kRightOption, flag::kOption | flag::kRightOptionKey},
        {kFlags, key::kRightOption, 0}}},
      {"a letter under left shift carries the flags; its release is not reported",
       {{XKB_KEY_Shift_L, true}, {XKB_KEY_a, true}, {XKB_KEY_a, false}, {XKB_KEY_Shift_L, false}},
       {{kFlags, key::kLeftShift, shift_l}, {kDown, key::kA, shift_l}, {kFlags, key::kLeftShift, 0}}},
      {"escape, delete and return",
       {{XKB_KEY_Escape, true}, {XKB_KEY_Escape, false}, {XKB_KEY_BackSpace, true},
        {XKB_KEY_BackSpace, false}, {XKB_KEY_Return, true}, {XKB_KEY_Return, false}},
       {{kDown, key::kEscape, 0}, {kDown, key::kDelete, 0}, {kDown, key::kReturn, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tap.clear();
    for (const auto& p : c.presses) keys.key(p.sym, p.down);
    EXPECT_EQ(tap.wait_for(c.expected.size()), c.expected);
  }
}

// The Fn stand-in on a key the server repeats (Menu), held with auto-repeat on: the focused
// window gets it again and again, the tap one press and one release, so a push-to-talk hold
// stays one hold.
TEST(X11KeyTapAutoRepeat, AHeldFnStandInIsOneHoldThoughTheServerRepeatsIt) {
  ::signal(SIGPIPE, SIG_IGN);
  Xvfb server("1024x768x24", test::x11::KeyRepeat::On);
  ASSERT_TRUE(server.ok()) << server.error();
  TestWindow window(server, TAVLO_X11_TEST_WINDOW);
  ASSERT_TRUE(window.ready()) << "the test window did not come up";
  ::setenv(kFnKeyEnv, "Menu", 1);
  TapRecorder tap(server.display());
  ::unsetenv(kFnKeyEnv);
  ASSERT_TRUE(tap.ok());
  const size_t from = window.line_count();
  ASSERT_EQ(server.run({"xdotool", "keydown", "Menu"}), 0);
  std::this_thread::sleep_for(1100ms);
  ASSERT_EQ(server.run({"xdotool", "keyup", "Menu"}), 0);
  const auto lines = window.lines();
  EXPECT_GT(std::count(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end(), "key Menu 0"), 1)
      << "the server did not repeat the held key";
  const std::vector<KeyEvent> expected = {{kFlags, key::kFn, flag::kSecondaryFn}, {kFlags, key::kFn, 0}};
  EXPECT_EQ(tap.wait_for(expected.size()), expected);
}

// A key held past the repeat delay, with the server's auto-repeat on: the tap reports every
// press the focused window gets, the server's repeats included, with the flags it got them
// with. A modifier does not repeat.
TEST(X11KeyTapAutoRepeat, HeldKeysRepeatInTheTapAsInTheFocusedWindow) {
  ::signal(SIGPIPE, SIG_IGN);
  ::unsetenv(kFnKeyEnv);
  Xvfb server("1024x768x24", test::x11::KeyRepeat::On);
  ASSERT_TRUE(server.ok()) << server.error();
  TestWindow window(server, TAVLO_X11_TEST_WINDOW);
  ASSERT_TRUE(window.ready()) << "the test window did not come up";
  TapRecorder tap(server.display());
  ASSERT_TRUE(tap.ok());

  // A press as the window reports it ("key E 1") and as the tap does: the key and whether
  // Shift was down before it.
  using Press = std::pair<KeyCode, bool>;
  const std::map<std::string, KeyCode> by_name = {
      {"e", key::kE}, {"E", key::kE}, {"f", key::kF}, {"F", key::kF},
      {"BackSpace", key::kDelete}, {"Shift_L", key::kLeftShift}, {"Super_L", key::kLeftCommand}};
  auto window_presses = [&](size_t from) {
    std::vector<Press> out;
    const auto lines = window.lines();
    for (size_t i = from; i < lines.size(); ++i) {
      char name[64];
      unsigned mods = 0;
      if (std::sscanf(lines[i].c_str(), "key %63s %u", name, &mods) != 2) continue;
      const auto known = by_name.find(name);
      if (known == by_name.end()) {
        ADD_FAILURE() << "unexpected key in the window: " << lines[i];
        continue;
      }
      out.emplace_back(known->second, (mods & XCB_MOD_MASK_SHIFT) != 0);
    }
    return out;
  };
  auto tap_presses = [&] {
    std::vector<Press> out;
    for (const auto& e : tap.events()) {
      if (e.type == kDown) out.emplace_back(e.key_code, (e.flags & flag::kShift) != 0);
      // A modifier's own press, the only one held in these cases: the flags now hold its side
      // bit, and Shift was not down before it.
      const KeyFlags side = e.key_code == key::kLeftShift     ? flag::kLeftShiftKey
                            : e.key_code == key::kLeftCommand ? flag::kLeftCommandKey
                                                              : 0;
      if (e.type == kFlags && (e.flags & side)) out.emplace_back(e.key_code, false);
    }
    return out;
  };

  struct Step {
    std::vector<std::string> xdotool;
    std::chrono::milliseconds then;
  };
  struct HoldCase {
    const char* name;
    std::vector<Step> steps;
    KeyCode repeated;  // the key the window must have got more than once; 0: none
  };
  // The server's default delay is 660 ms, then one repeat every 40 ms.
  const std::vector<HoldCase> cases = {
      {"a letter held", {{{"keydown", "e"}, 1100ms}, {{"keyup", "e"}, 0ms}}, key::kE},
      {"a second letter pressed during the hold takes the repeat over",
       {{{"keydown", "e"}, 900ms}, {{"keydown", "f"}, 900ms}, {{"keyup", "e"}, 300ms},
        {{"keyup", "f"}, 0ms}},
       key::kF},
      {"shift pressed during the hold: the letter goes on repeating, shifted",
       {{{"keydown", "e"}, 800ms}, {{"keydown", "Shift_L"}, 500ms}, {{"keyup", "Shift_L"}, 300ms},
        {{"keyup", "e"}, 0ms}},
       key::kE},
      {"backspace held", {{{"keydown", "BackSpace"}, 1100ms}, {{"keyup", "BackSpace"}, 0ms}},
       key::kDelete},
      {"a modifier held does not repeat",
       {{{"keydown", "Super_L"}, 1100ms}, {{"keyup", "Super_L"}, 0ms}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tap.clear();
    const size_t from = window.line_count();
    for (const auto& step : c.steps) {
      std::vector<std::string> argv = {"xdotool"};
      argv.insert(argv.end(), step.xdotool.begin(), step.xdotool.end());
      ASSERT_EQ(server.run(argv), 0);
      std::this_thread::sleep_for(step.then);
    }
    // Both have seen the last press once the tap has as many as the window.
    std::vector<Press> seen;
    eventually([&] {
      seen = window_presses(from);
      return !seen.empty() && tap_presses().size() >= seen.size();
    }, 5s);
    std::this_thread::sleep_for(200ms);
    seen = window_presses(from);
    EXPECT_EQ(tap_presses(), seen);
    const auto repeats = std::count_if(seen.begin(), seen.end(),
                                       [&](const Press& p) { return p.first == c.repeated; });
    if (c.repeated) {
      EXPECT_GT(repeats, 1) << "the server did not repeat the held key";
    } else {
      EXPECT_EQ(seen.size(), 1u) << "a modifier repeated";
    }
  }
}

// Keys that give no X client an event (keyboard_nowhere.h): the push-to-talk key on Pause,
// which is no modifier (so the keyboard's state does not change either), and the letters of a
// typed command, each sent without a reply awaited. The tap has each press before the test
// sends the next key, the release included.
class X11KeyTapNowhere : public ::testing::TestWithParam<test::x11::Nowhere> {};

TEST_P(X11KeyTapNowhere, EveryKeyReachesTheTapBeforeTheNextIsSent) {
  ::signal(SIGPIPE, SIG_IGN);
  Xvfb server;
  ASSERT_TRUE(server.ok()) << server.error();
  std::optional<test::x11::WindowManager> wm;
  if (test::x11::with_window_manager(GetParam())) {
    wm.emplace(server);
    ASSERT_TRUE(wm->ready()) << "openbox did not come up";
  }
  ::setenv(kFnKeyEnv, "Pause", 1);
  TapRecorder tap(server.display());
  ::unsetenv(kFnKeyEnv);
  ASSERT_TRUE(tap.ok());
  ASSERT_EQ(test::x11::put_keyboard_nowhere(server, GetParam()), "");
  // Its Left Shift, pressed and released first, is no part of what is compared.
  eventually([&] { return tap.events().size() >= 2; }, 10s);
  tap.clear();
  RawKeys keys(server.display());

  // Each key, and what the tap reports once it has it; a letter's release reports nothing, so
  // the next letter follows it at once.
  const std::vector<std::pair<Press, std::optional<KeyEvent>>> steps = {
      {{XKB_KEY_Pause, true}, KeyEvent{kFlags, key::kFn, flag::kSecondaryFn}},
      {{XKB_KEY_Pause, false}, KeyEvent{kFlags, key::kFn, 0}},
      {{XKB_KEY_l, true}, KeyEvent{kDown, key::kL, 0}},
      {{XKB_KEY_l, false}, std::nullopt},
      {{XKB_KEY_s, true}, KeyEvent{kDown, key::kS, 0}},
      {{XKB_KEY_s, false}, std::nullopt},
  };
  std::vector<KeyEvent> expected;
  for (const auto& [press, report] : steps) {
    keys.send(press.sym, press.down);
    if (!report) continue;
    expected.push_back(*report);
    ASSERT_TRUE(eventually([&] { return tap.events().size() >= expected.size(); }, 10s))
        << "key symbol " << press.sym << (press.down ? " down" : " up")
        << " did not reach the tap before the next key";
    EXPECT_EQ(tap.events(), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Places, X11KeyTapNowhere, ::testing::ValuesIn(test::x11::kEveryNowhere),
                         [](const auto& info) { return test::x11::to_string(info.param); });

// xdotool presses the first key of a modifier along with any other key of it (Shift_L with
// Shift_R), so only the tested key's own events and side bit are compared here: that is what
// the controller looks at.
TEST_F(X11Layer, XdotoolKeysReachTheTap) {
  TapRecorder tap(x.display());
  ASSERT_TRUE(tap.ok());
  auto edges = [&](KeyCode code, KeyFlags bit) {
    std::vector<bool> out;
    for (const auto& e : tap.events())
      if (e.type == kFlags && e.key_code == code) out.push_back((e.flags & bit) != 0);
    return out;
  };
  for (const char* step : {"keydown", "keyup"}) ASSERT_EQ(xdotool({step, "Shift_R"}), 0);
  EXPECT_TRUE(eventually([&] { return edges(key::kRightShift, flag::kRightShiftKey).size() >= 2; }));
  EXPECT_EQ(edges(key::kRightShift, flag::kRightShiftKey), (std::vector<bool>{true, false}));

  ASSERT_EQ(xdotool({"key", "Super_L", "Super_L"}), 0);
  EXPECT_TRUE(eventually([&] { return edges(key::kLeftCommand, flag::kLeftCommandKey).size() >= 4; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(edges(key::kLeftCommand, flag::kLeftCommandKey),
            (std::vector<bool>{true, false, true, false}));

  ASSERT_EQ(xdotool({"key", "Escape"}), 0);
  EXPECT_TRUE(eventually([&] {
    auto ev = tap.events();
    return !ev.empty() && ev.back() == KeyEvent{kDown, key::kEscape, 0};
  }));
}

TEST_F(X11Layer, FnStandInFollowsTheEnvironment) {
  ::setenv(kFnKeyEnv, "Alt_R", 1);
  TapRecorder tap(x.display());
  ::unsetenv(kFnKeyEnv);
  ASSERT_TRUE(tap.ok());
  RawKeys keys(x.display());
  for (xcb_keysym_t sym : {XKB_KEY_Alt_R, XKB_KEY_Control_R}) {
    keys.key(sym, true);
    keys.key(sym, false);
  }
  const std::vector<KeyEvent> expected = {
      {kFlags, key::kFn, flag::kSecondaryFn},
      {kFlags, key::kFn, 0},
      {kFlags, key::kRightControl, flag::kControl | flag::kRightControlKey},
      {kFlags, key::kRightControl, 0}};
  EXPECT_EQ(tap.wait_for(expected.size()), expected);
}

TEST_F(X11Layer, SyntheticShortcutReachesTheFocusedFieldWithoutHeldModifiers) {
  auto window = open_window();
  auto clipboard = X11Clipboard::open(x.display());
  ASSERT_TRUE(clipboard) << clipboard.error();
  auto synth = XTestKeySynth::open(x.display(), fn_substitute_keysym(nullptr));
  ASSERT_TRUE(synth) << synth.error();

  ASSERT_TRUE((*clipboard)->write_text("héllo 👋"));
  // The user still holds Right Shift: the paste must arrive as plain Control+V.
  ASSERT_EQ(xdotool({"keydown", "Shift_R"}), 0);
  size_t from = window->line_count();
  ASSERT_TRUE((*synth)->post_key(key::kV, true, flag::kCommand));
  ASSERT_TRUE((*synth)->post_key(key::kV, false, flag::kCommand));
  EXPECT_TRUE(window->wait_prefix("key v 4", 10s, from)) << "Control+V without Shift";
  EXPECT_TRUE(window->wait_prefix("pasted \"héllo 👋\"", 10s, from));
  ASSERT_EQ(xdotool({"keyup", "Shift_R"}), 0);

  from = window->line_count();
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE((*synth)->post_key(key::kDelete, true, 0));
    ASSERT_TRUE((*synth)->post_key(key::kDelete, false, 0));
  }
  EXPECT_TRUE(window->wait_line([](const std::string& l) { return l == "field \"héllo\""; },
                                10s, from));

  // A key for one process only reaches its window even when another window has the focus.
  auto other = open_window();
  from = window->line_count();
  ASSERT_TRUE((*synth)->post_key_to_pid(window->pid(), key::kReturn, true, 0));
  ASSERT_TRUE((*synth)->post_key_to_pid(window->pid(), key::kReturn, false, 0));
  EXPECT_TRUE(window->wait_line([](const std::string& l) { return l == "field \"héllo\\n\""; },
                                10s, from));
  EXPECT_FALSE((*synth)->post_key_to_pid(999999, key::kReturn, true, 0));
}

TEST_F(X11Layer, ClipboardServesReadsAndCountsChanges) {
  auto window = open_window();
  auto ours = X11Clipboard::open(x.display());
  auto reader = X11Clipboard::open(x.display());
  ASSERT_TRUE(ours && reader);

  // Nobody owns it yet.
  auto empty = (*reader)->read_text();
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, std::nullopt);

  const auto count0 = *(*reader)->change_count();
  ASSERT_TRUE((*ours)->write_text("grüße"));
  EXPECT_TRUE(eventually([&] { return *(*reader)->change_count() > count0; }));
  EXPECT_EQ(*(*reader)->read_text(), std::optional<std::string>("grüße"));

  // Another client takes it: the count rises and its text is what we read.
  const auto count1 = *(*reader)->change_count();
  ASSERT_TRUE(window->command("own-text from the window", "owning-text"));
  EXPECT_TRUE(eventually([&] { return *(*reader)->change_count() > count1; }));
  EXPECT_EQ(*(*ours)->read_text(), std::optional<std::string>("from the window"));

  // An image is no text.
  const auto count2 = *(*reader)->change_count();
  ASSERT_TRUE(window->command("own-image", "owning-image"));
  EXPECT_TRUE(eventually([&] { return *(*reader)->change_count() > count2; }));
  auto image = (*reader)->read_text();
  ASSERT_TRUE(image);
  EXPECT_EQ(*image, std::nullopt);

  // What we own reaches an ordinary client's paste.
  ASSERT_TRUE((*ours)->write_text("to the window"));
  const size_t from = window->line_count();
  ASSERT_EQ(xdotool({"key", "ctrl+v"}), 0);
  EXPECT_TRUE(window->wait_prefix("pasted \"to the window\"", 10s, from));
}

TEST_F(X11Layer, LargeClipboardTextTravelsInIncrements) {
  X11Clipboard::Options small;
  small.chunk_bytes = 1000;
  auto ours = X11Clipboard::open(x.display(), small);
  auto reader = X11Clipboard::open(x.display());
  ASSERT_TRUE(ours && reader);
  std::string big;
  for (int i = 0; big.size() < 50'000; ++i) big += "line " + std::to_string(i) + " ñ\n";
  ASSERT_TRUE((*ours)->write_text(big));
  auto read = (*reader)->read_text();
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(*read);
  EXPECT_EQ(read->value().size(), big.size());
  EXPECT_EQ(**read, big);
}

TEST_F(X11Layer, WorkspaceReportsAndActivatesTheApplicationInFront) {
  auto first = open_window();
  auto second = open_window();
  auto ws = X11Workspace::open(x.display());
  ASSERT_TRUE(ws);

  auto front = (*ws)->frontmost_app();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->pid, second->pid());
  EXPECT_EQ(front->bundle_id, std::optional<std::string>("TavloTestWindow"));

  ASSERT_TRUE((*ws)->activate(first->pid()));
  front = (*ws)->frontmost_app();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->pid, first->pid());
  EXPECT_FALSE((*ws)->activate(999999));

  std::vector<ProcessId> pids;
  for (const auto& app : (*ws)->running_apps()) pids.push_back(app.pid);
  EXPECT_NE(std::find(pids.begin(), pids.end(), first->pid()), pids.end());
  EXPECT_NE(std::find(pids.begin(), pids.end(), second->pid()), pids.end());

  // A window of this very process is the application's own, whatever its class says.
  xcb_connection_t* c = xcb_connect(x.display().c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t own = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, own, screen->root, 0, 0, 10, 10, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  const char cls[] = "tavlo\0SomethingElse";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, own, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      sizeof cls, cls);
  auto intern = [&](const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t a = r->atom;
    std::free(r);
    return a;
  };
  const uint32_t pid = static_cast<uint32_t>(::getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, own, intern("_NET_WM_PID"), XCB_ATOM_CARDINAL,
                      32, 1, &pid);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, intern("_NET_ACTIVE_WINDOW"),
                      XCB_ATOM_WINDOW, 32, 1, &own);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  front = (*ws)->frontmost_app();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->bundle_id, std::optional<std::string>("com.tavlo.tavlo"));
  xcb_disconnect(c);
}

// A client that closed its window to the tray still runs: its unmapped window is listed with
// both parts of its class, and activating it shows it and puts it in front. An unmapped helper
// window that speaks to no window manager (a toolkit's group leader) is not an application.
TEST_F(X11Layer, HiddenWindowsAreListedAndShownAgainOnActivation) {
  auto ws = X11Workspace::open(x.display());
  ASSERT_TRUE(ws);
  xcb_connection_t* c = xcb_connect(x.display().c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  auto intern = [&](const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t a = r->atom;
    std::free(r);
    return a;
  };
  // Process ids no process of this test has: the windows only name them.
  auto unmapped = [&](uint32_t pid, bool protocols) {
    const xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    const char cls[] = "whatsapp-desktop\0WhatsApp-Desktop";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof cls, cls);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, intern("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    if (protocols) {
      const xcb_atom_t del = intern("WM_DELETE_WINDOW");
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, intern("WM_PROTOCOLS"), XCB_ATOM_ATOM, 32, 1, &del);
    }
    return w;
  };
  const xcb_window_t hidden = unmapped(4'000'001, true);
  (void)unmapped(4'000'002, false);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

  const auto apps = (*ws)->running_apps();
  const auto listed = [&](ProcessId pid) {
    return std::find_if(apps.begin(), apps.end(), [&](const RunningApp& a) { return a.pid == pid; });
  };
  ASSERT_NE(listed(4'000'001), apps.end());
  EXPECT_EQ(listed(4'000'001)->bundle_id, std::optional<std::string>("WhatsApp-Desktop"));
  EXPECT_EQ(listed(4'000'001)->instance, std::optional<std::string>("whatsapp-desktop"));
  EXPECT_EQ(listed(4'000'002), apps.end());

  ASSERT_TRUE((*ws)->activate(4'000'001));
  auto* attrs = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, hidden), nullptr);
  ASSERT_TRUE(attrs);
  EXPECT_EQ(attrs->map_state, XCB_MAP_STATE_VIEWABLE);
  std::free(attrs);
  const auto front = (*ws)->frontmost_app();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->pid, 4'000'001);
  EXPECT_FALSE((*ws)->activate(4'000'002));
  xcb_disconnect(c);
}

TEST_F(X11Layer, LayoutIsCapturedOnceAndDeadKeysTypeNothing) {
  XkbLayoutSource source(x.display());
  auto us = source.capture_current_layout();
  ASSERT_TRUE(us);
  EXPECT_EQ(*us->translate(key::kA), u"a");
  EXPECT_EQ(*us->translate(key::kY), u"y");
  EXPECT_EQ(*us->translate(key::kEscape), u"\x1b");
  EXPECT_EQ(*us->translate(key::kReturn), u"\r");
  EXPECT_EQ(*us->translate(key::kQuote), u"'");
  EXPECT_FALSE(us->translate(kUnknownKey));

  ASSERT_EQ(x.run({"setxkbmap", "-display", x.display(), "-layout", "de"}), 0);
  auto de = source.capture_current_layout();
  ASSERT_TRUE(de);
  EXPECT_EQ(*de->translate(key::kY), u"z");
  EXPECT_EQ(*us->translate(key::kY), u"y") << "an earlier capture does not follow the change";

  ASSERT_EQ(x.run({"setxkbmap", "-display", x.display(), "-layout", "us", "-variant", "intl"}), 0);
  auto intl = source.capture_current_layout();
  ASSERT_TRUE(intl);
  EXPECT_EQ(*intl->translate(key::kQuote), u"") << "a dead key types nothing by itself";
  EXPECT_EQ(*intl->translate(key::kA), u"a");
}

TEST_F(X11Layer, WholeDesktopOpensForADisplayAndFailsWithoutOne) {
  auto desktop = X11Desktop::open(x.display());
  ASSERT_TRUE(desktop) << desktop.error();
  EXPECT_TRUE(desktop->key_tap && desktop->key_synth && desktop->pasteboard && desktop->primary_selection &&
              desktop->workspace && desktop->trust && desktop->layouts &&
              desktop->focused_value);
  EXPECT_TRUE(desktop->trust->is_trusted());
  auto missing = X11Desktop::open(":4093");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find(":4093"), std::string::npos) << missing.error();
}

TEST_F(X11Layer, TrustNeedsTheInputExtensions) {
  EXPECT_TRUE(X11Trust(x.display()).is_trusted());
  EXPECT_TRUE(X11Trust(x.display()).is_trusted_with_prompt());
  EXPECT_FALSE(X11Trust(":4093").is_trusted()) << "no server there";
}

}  // namespace
}  // namespace tavlo::platform::x11
