// The key tap's callback, driven event by event on the test's thread.
#include "app/hotkey/tap/key_tap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <tuple>

#include "app/base/debug_text.h"
#include "app/runtime/pickers.h"
#include "app/runtime/runtime.h"
#include "platform/fake/manual_clock.h"
#include "platform/file_dialogs.h"
#include "core/text/unicode.h"
#include "platform/fake/table_keyboard_layout.h"
#include "tests/integration/controller/controller_harness.h"
#include "tests/support/eventually.h"
#include "tests/support/settings_printers.h"

namespace tavlo::app::hotkey::testing {
namespace {

using platform::KeyEvent;
using platform::KeyEventType;
namespace flag = platform::flag;
using Choice = core::settings::HotkeyChoice;

// A modifier-state event carrying the full flags after the change; the tests send 0 as the key's
// release.
KeyEvent flags_changed(platform::KeyCode code, platform::KeyFlags flags) {
  return {KeyEventType::FlagsChanged, code, flags};
}
// A key press with no modifier flags.
KeyEvent key_down(platform::KeyCode code) { return {KeyEventType::KeyDown, code, 0}; }

// Drives imp::on_key_event directly on the test's thread against a controller harness; the options
// constructor lets a derived fixture choose the keyboard layout.
class KeyTapTest : public ::testing::Test {
 protected:
  explicit KeyTapTest(HarnessOptions options = {}) : h(std::move(options)) {}

  // Every event must come back from the callback unchanged, whatever the tap did with it.
  void send(const KeyEvent& e) { EXPECT_EQ(imp::on_key_event(h.c, e), e); }
  // Counts typed-armed events whose payload equals value, so arming and disarming can be told
  // apart.
  std::size_t typed_armed_events(bool value) {
    std::size_t n = 0;
    for (const auto& e : h.sink->named(event::kTypedArmed)) n += e.payload == value;
    return n;
  }
  // Read under the buffer's own mutex.
  std::string buffer() {
    std::lock_guard lock(h.c->typed_buffer_mu);
    return h.c->typed_buffer;
  }
  // One Right Option tap: a press and its release with nothing in between; the first tap arms the
  // typed command, the next runs what was collected.
  void arm() {
    send(flags_changed(key::kRightOption, flag::kOption | flag::kRightOptionKey));
    send(flags_changed(key::kRightOption, 0));
  }

  ControllerHarness h;
};

// A hold of `code` (flags `bit` while down) under the push-to-talk binding `choice`.
struct PttEdgeCase {
  const char* name;
  Choice choice;
  platform::KeyCode code;
  platform::KeyFlags bit;
  // Whether this hold should produce push-to-talk edges under this binding.
  bool bound;
  // Lets gtest print a case by its name and fields instead of raw bytes.
  friend void PrintTo(const PttEdgeCase& c, std::ostream* os) {
    *os << c.name << " (binding ";
    PrintTo(c.choice, os);
    *os << ", key " << c.code << ", flags " << c.bit << (c.bound ? ", bound)" : ", not bound)");
  }
};

// The machine is not created here, so edges show only as the tap's own log lines.
class PttEdgeTest : public ::testing::TestWithParam<PttEdgeCase> {};

TEST_P(PttEdgeTest, OneEdgeEachWayPerHoldOfTheBoundKey) {
  const auto& [name, choice, code, bit, bound] = GetParam();
  HarnessOptions options;
  options.create_state_machine = false;
  options.binding = binding_for(choice);
  ControllerHarness h(options);
  auto send = [&](platform::KeyCode c, platform::KeyFlags f) {
    imp::on_key_event(h.c, flags_changed(c, f));
  };
  // The hold: a press reported twice, a Left Command press and release while the bit stays set,
  // then the release reported twice; only the first report of each change may count.
  send(code, bit);
  send(code, bit);  // the same state reported twice
  send(key::kLeftCommand, bit | flag::kLeftCommandKey);  // another modifier during the hold
  send(key::kLeftCommand, bit);
  send(code, 0);
  send(code, 0);
  // Counted from the tap's own lines, since no state machine exists; an unbound key gives neither
  // line.
  EXPECT_EQ(h.logs->count("[kobu] PTT key DOWN"), bound ? 1u : 0u);
  EXPECT_EQ(h.logs->count("[kobu] PTT key UP"), bound ? 1u : 0u);
  // ptt_used follows the same rule: only a hold of the bound key sets it.
  EXPECT_EQ(h.c->ptt_used.load(), bound);
}

// LeftControl yields the Fn binding, as the table test also shows, so under it a Fn hold is bound
// and Left Control itself is not.
INSTANTIATE_TEST_SUITE_P(
    Bindings, PttEdgeTest,
    ::testing::Values(
        PttEdgeCase{"FnHoldsFn", Choice::Fn, key::kFn, flag::kSecondaryFn, true},
        PttEdgeCase{"RightShiftHoldsRightShift", Choice::RightShift, key::kRightShift,
                    flag::kShift | flag::kRightShiftKey, true},
        PttEdgeCase{"RightShiftIgnoresLeftShift", Choice::RightShift, key::kLeftShift,
                    flag::kShift | flag::kLeftShiftKey, false},
        PttEdgeCase{"LeftShiftHoldsLeftShift", Choice::LeftShift, key::kLeftShift,
                    flag::kShift | flag::kLeftShiftKey, true},
        PttEdgeCase{"LeftShiftIgnoresRightShift", Choice::LeftShift, key::kRightShift,
                    flag::kShift | flag::kRightShiftKey, false},
        // Left Control is not bound on this platform: Fn is the key.
        PttEdgeCase{"LeftControlHoldsFn", Choice::LeftControl, key::kFn, flag::kSecondaryFn, true},
        PttEdgeCase{"LeftControlIgnoresLeftControl", Choice::LeftControl, key::kLeftControl,
                    flag::kControl | flag::kLeftControlKey, false},
        PttEdgeCase{"FnIgnoresRightShift", Choice::Fn, key::kRightShift,
                    flag::kShift | flag::kRightShiftKey, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PttBindingTest, TableAndDefault) {
  // Each row is a key code and the flag mask that tells the key is down; Fn and LeftControl give
  // the same row.
  EXPECT_EQ(binding_for(Choice::Fn), (PttBinding{63, 0x800000}));
  EXPECT_EQ(binding_for(Choice::RightShift), (PttBinding{60, 0x4}));
  EXPECT_EQ(binding_for(Choice::LeftShift), (PttBinding{56, 0x2}));
  EXPECT_EQ(binding_for(Choice::LeftControl), (PttBinding{63, 0x800000}));
  // The debug text prints the mask in decimal: 0x800000 is 8388608.
  EXPECT_EQ(debug_string(kFnBinding), "PttBinding { key_code: 63, mask: 8388608 }");

  // A tap event before start-up chose a binding fixes the Fn row for good.
  HarnessOptions options;
  options.create_state_machine = false;
  ControllerHarness h(options);
  // With no binding stored yet, this event is read under the Fn binding and logged as a
  // push-to-talk press.
  imp::on_key_event(h.c, flags_changed(key::kFn, flag::kSecondaryFn));
  EXPECT_EQ(h.logs->count("[kobu] PTT key DOWN"), 1u);
  // Storing a binding after that changes nothing: the controller keeps the Fn one.
  imp::store_ptt_binding(binding_for(Choice::RightShift));
  EXPECT_EQ(*h.c->ptt_binding.get(), kFnBinding);
}

// Each Fn hold records the frontmost application at its press; our own bundle, an app with no
// bundle id and no frontmost app all leave no target.
TEST_F(KeyTapTest, TargetAppIsTheFrontmostAtEachKeyDownButNeverOurOwn) {
  const auto editor = h.desktop->add_app("com.example.editor");
  const auto own = h.desktop->add_app(platform::kOwnBundleId);
  const auto nameless = h.desktop->add_app(std::nullopt);
  // Returns the target as it stands right after the release.
  auto hold = [&] {
    send(flags_changed(key::kFn, flag::kSecondaryFn));
    send(flags_changed(key::kFn, 0));
    return imp::target_app();
  };
  h.desktop->set_frontmost(editor);
  EXPECT_EQ(hold(), "com.example.editor");
  h.desktop->set_frontmost(own);
  EXPECT_EQ(hold(), std::nullopt);  // replaced, not kept
  h.desktop->set_frontmost(editor);
  EXPECT_EQ(hold(), "com.example.editor");
  h.desktop->set_frontmost(nameless);
  EXPECT_EQ(hold(), std::nullopt);
  h.desktop->set_frontmost(std::nullopt);
  EXPECT_EQ(hold(), std::nullopt);
}

TEST_F(KeyTapTest, TypedCommandCollectsCharactersBetweenTwoRightOptionTaps) {
  arm();
  EXPECT_TRUE(h.c->typed_armed);
  EXPECT_EQ(typed_armed_events(true), 1u);
  send(key_down(key::kA));
  send(key_down(key::kB));
  send(key_down(key::kC));
  // Delete erases the last collected character, leaving "ab" from "abc", and logs the new buffer.
  send(key_down(key::kDelete));
  EXPECT_EQ(h.logs->count("[kobu] typed-command backspace (buffer now \"ab\")"), 1u);
  arm();  // the second fresh press runs the command
  EXPECT_EQ(h.typed->runs(), std::vector<std::string>{"ab"});
  EXPECT_FALSE(h.c->typed_armed);

  // Arming again starts with an empty buffer, even if something was left behind.
  {
    std::lock_guard lock(h.c->typed_buffer_mu);
    h.c->typed_buffer = "stale";
  }
  arm();
  arm();
  EXPECT_EQ(h.typed->runs(), (std::vector<std::string>{"ab", ""}));
}

TEST_F(KeyTapTest, RightOptionOnlyActsOnFreshPresses) {
  // The same down state reported twice counts as one press, and the same release as one: one arm,
  // no run.
  const auto down = flags_changed(key::kRightOption, flag::kOption | flag::kRightOptionKey);
  send(down);
  send(down);  // repeated report of the same press
  send(flags_changed(key::kRightOption, 0));
  send(flags_changed(key::kRightOption, 0));  // and of the same release
  EXPECT_TRUE(h.c->typed_armed);
  EXPECT_EQ(typed_armed_events(true), 1u);
  EXPECT_TRUE(h.typed->runs().empty());
  // Every Right Option change is logged with its down state and raw flags.
  EXPECT_TRUE(h.logs->contains_prefix("[kobu] Right Option flags-changed: down=true raw_flags=0x80040"));
}

// A US ANSI table layout with one key's text replaced, shared so a case can hold it.
std::shared_ptr<const platform::KeyboardLayout> layout_with(platform::KeyCode code,
                                                             std::u16string text) {
  auto layout = platform::TableKeyboardLayout::us_ansi();
  layout.set(code, std::move(text));
  return std::make_shared<platform::TableKeyboardLayout>(std::move(layout));
}

TEST(TypedBufferLimitTest, TheTwoHundredAndFirstCharacterDisarmsAndEmpties) {
  HarnessOptions o;
  // Each E gives "é", so the limit is checked with char_count, in characters, rather than by the
  // buffer's size.
  o.layout = layout_with(key::kE, u"é");
  ControllerHarness h(o);
  auto send = [&](const KeyEvent& e) { imp::on_key_event(h.c, e); };
  // The Right Option key flag alone, without kOption, is enough to arm.
  send(flags_changed(key::kRightOption, flag::kRightOptionKey));
  send(flags_changed(key::kRightOption, 0));
  // Exactly 200 characters: still armed.
  for (int i = 0; i < 200; ++i) send(key_down(key::kE));
  EXPECT_TRUE(h.c->typed_armed);
  {
    std::lock_guard lock(h.c->typed_buffer_mu);
    EXPECT_EQ(core::text::char_count(h.c->typed_buffer), 200u);
  }
  send(key_down(key::kDelete));  // removes one whole "é"
  // 199 + 1 makes 200 again, still within the limit; the next one is the 201st.
  send(key_down(key::kE));
  EXPECT_TRUE(h.c->typed_armed);
  send(key_down(key::kE));
  // The 201st disarms, logs once and empties the buffer, and nothing runs.
  EXPECT_FALSE(h.c->typed_armed);
  EXPECT_EQ(h.logs->count("[kobu] typed-command buffer exceeded 200 chars, disarming"), 1u);
  {
    std::lock_guard lock(h.c->typed_buffer_mu);
    EXPECT_EQ(h.c->typed_buffer, "");
  }
  const auto armed = h.sink->named(event::kTypedArmed);
  // Two typed-armed events: true at arming, then false at the overflow, sent to kobu_bar.
  ASSERT_EQ(armed.size(), 2u);
  EXPECT_EQ(armed[1].payload, false);
  EXPECT_EQ(armed[1].window, "kobu_bar");
  EXPECT_TRUE(h.typed->runs().empty());
}

// A layout under which the Grave key gives no character.
struct UntranslatedCase {
  const char* name;
  const char* why;
  // nullptr means no layout at all.
  std::shared_ptr<const platform::KeyboardLayout> layout;
  friend void PrintTo(const UntranslatedCase& c, std::ostream* os) { *os << c.name << " (" << c.why << ")"; }
};

// Keys that give no character are dropped with a log line; the window stays armed.
class UntranslatedKeyTest : public ::testing::TestWithParam<UntranslatedCase> {};

TEST_P(UntranslatedKeyTest, IsDroppedAndTheWindowStaysArmed) {
  HarnessOptions o;
  o.layout = GetParam().layout;
  ControllerHarness h(o);
  imp::on_key_event(h.c, flags_changed(key::kRightOption, flag::kRightOptionKey));
  imp::on_key_event(h.c, flags_changed(key::kRightOption, 0));
  // Under every case's layout the Grave key gives no character; the log line names its key code.
  imp::on_key_event(h.c, key_down(key::kGrave));
  EXPECT_EQ(h.logs->count("[kobu] typed-command keycode 50 didn't translate to a character"), 1u);
  // A dropped key neither disarms nor adds to the buffer.
  EXPECT_TRUE(h.c->typed_armed);
  std::lock_guard lock(h.c->typed_buffer_mu);
  EXPECT_EQ(h.c->typed_buffer, "");
}

// Four ways to get no character: no layout, a dead key with empty text, text starting with a
// surrogate, and a table with the Grave entry removed.
INSTANTIATE_TEST_SUITE_P(
    Layouts, UntranslatedKeyTest,
    ::testing::Values(
        UntranslatedCase{"NoLayout", "no layout at all", nullptr},
        UntranslatedCase{"DeadKey", "a dead key: no text", layout_with(key::kGrave, u"")},
        UntranslatedCase{"Surrogate", "a text that starts with a surrogate",
                         layout_with(key::kGrave, std::u16string{0xD83D, 0xDE00})},
        UntranslatedCase{"LookupFails", "the layout has no entry for the key",
                         std::make_shared<platform::TableKeyboardLayout>(
                             platform::TableKeyboardLayout::us_ansi().remove(key::kGrave))}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyTapTest, EscapeIsForwardedAndTypedWhileArmed) {
  // Unarmed, Escape is only forwarded; armed, it is forwarded and also collected.
  send(key_down(key::kEscape));
  arm();
  send(key_down(key::kEscape));
  const auto escapes = h.sink->named(event::kGlobalEscape);
  ASSERT_EQ(escapes.size(), 2u);
  // Both forwarded events go to kobu_bar with a null payload.
  EXPECT_EQ(escapes[0].window, "kobu_bar");
  EXPECT_TRUE(escapes[0].payload.is_null());
  EXPECT_EQ(buffer(), "\x1b");
  EXPECT_EQ(h.logs->count("[kobu] typed-command buffer: \"\\u{1b}\""), 1u);
}

// Escape ends our own file chooser and screen capture, and the tap sees it too: it must not
// reach the overlay and close what waits on the pick. Another runtime, with dialogs, stands in
// for the application while the controller's tap keeps its own event sink.
TEST_F(KeyTapTest, AnEscapeThatEndsOneOfOurPickersStaysWithIt) {
  // Stands in for the file chooser: while asked, it presses Escape, as a user closing it would,
  // and returns no path.
  class EscapeInDialog final : public platform::FileDialogs {
   public:
    explicit EscapeInDialog(std::function<void()> press) : press_(std::move(press)) {}
    std::optional<std::filesystem::path> ask(const platform::DialogRequest&) override {
      press_();
      return std::nullopt;
    }

   private:
    std::function<void()> press_;
  };
  // One manual clock serves as both clock and sleeper, so the grace period passes only when the
  // test advances it.
  auto clock = std::make_shared<platform::ManualClock>();
  runtime::Services services;
  services.clock = clock;
  services.sleeper = clock;
  // The press goes through the fixture's send, to the controller's tap, while the dialog is open.
  services.dialogs = std::make_shared<EscapeInDialog>([&] { send(key_down(key::kEscape)); });
  runtime::ScopedRuntime app(std::move(services));

  // The first Escape, pressed while the chooser is open.
  EXPECT_EQ(runtime::ask_dialog({}), std::nullopt);
  send(key_down(key::kEscape));  // read by the tap after the chooser had closed on it
  {
    // A picker counts as open while this object lives.
    const runtime::PickerOpen capture;  // the screen capture's region
    send(key_down(key::kEscape));
  }
  EXPECT_TRUE(h.sink->named(event::kGlobalEscape).empty());
  // The Escapes during the chooser, just after it and during the capture were each kept from the
  // overlay.
  EXPECT_EQ(h.logs->count("[kobu] Escape ends one of our pickers; the overlay keeps what it shows"), 3u);

  // Once the grace period has passed with no picker open, Escape is forwarded again.
  clock->advance(runtime::kPickerEscapeGrace);
  send(key_down(key::kEscape));
  EXPECT_EQ(h.sink->named(event::kGlobalEscape).size(), 1u);
}

// Presses of Left Command at the given times (ms after start); whether the last one toggles.
struct DoubleTapCase {
  const char* name;
  std::vector<std::uint64_t> presses;
  // Whether Command-C is typed during the first press.
  bool chord_after_first;
  // How many toggles the whole sequence must produce.
  std::size_t toggles;
  friend void PrintTo(const DoubleTapCase& c, std::ostream* os) {
    *os << c.name << " (presses at";
    for (const auto at : c.presses) *os << ' ' << at;
    *os << " ms" << (c.chord_after_first ? ", Command-C after the first" : "") << ", toggles "
        << c.toggles << ")";
  }
};

class LeftCommandTest : public ::testing::TestWithParam<DoubleTapCase> {};

TEST_P(LeftCommandTest, DoubleTapTogglesQuickEntry) {
  const auto& p = GetParam();
  ControllerHarness h;
  h.clock->advance(10s);
  // Press times are offsets from this moment.
  const auto base = imp::now_ms(*h.c);
  bool first = true;
  for (const auto at : p.presses) {
    // Advances by the gap to the target, so each press lands exactly at base + at ms; for {0, 350}
    // the second press comes 350 ms after the first.
    h.clock->advance(std::chrono::milliseconds(base + at - imp::now_ms(*h.c)));
    imp::on_key_event(h.c, flags_changed(key::kLeftCommand, flag::kCommand | flag::kLeftCommandKey));
    // A key typed while Command is down makes the first press a chord.
    if (first && p.chord_after_first) imp::on_key_event(h.c, key_down(key::kC));  // Command-C
    first = false;
    imp::on_key_event(h.c, flags_changed(key::kLeftCommand, 0));
  }
  const auto toggles = h.sink->named(event::kQuickEntryToggle);
  EXPECT_EQ(toggles.size(), p.toggles);
  EXPECT_EQ(h.logs->count("[kobu] Kobu Cloud quick entry toggled (double-tap Left Command)"),
            p.toggles);
  // Each toggle goes to kobu_bar with no payload.
  for (const auto& t : toggles) {
    EXPECT_EQ(t.window, "kobu_bar");
    EXPECT_TRUE(t.payload.is_null());
  }
}

// A 350 ms gap still toggles and 351 ms does not; a chorded first press starts no pair; a pair
// that toggled is used up, so a third press starts over and a fourth completes a second pair.
INSTANTIATE_TEST_SUITE_P(
    Gaps, LeftCommandTest,
    ::testing::Values(DoubleTapCase{"at350", {0, 350}, false, 1},
                      DoubleTapCase{"at351", {0, 351}, false, 0},
                      DoubleTapCase{"chorded", {0, 100}, true, 0},
                      DoubleTapCase{"thirdPressDoesNotToggleAgain", {0, 100, 200}, false, 1},
                      DoubleTapCase{"fourthPressStartsANewPair", {0, 100, 200, 300}, false, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Right Option (AltGr on most European layouts) pressed and released, with keys in between.
// Tokens: "<" Right Option down, ">" Right Option up, any other a key of the US layout.
struct RightOptionCase {
  const char* name;
  bool altgr;  // Right Option is AltGr (2 gives "@", [ and ] themselves), else an Alt
  // Space-separated tokens.
  const char* keys;
  // Whether the window is armed at the end.
  bool armed;
  // Commands run, in order.
  std::vector<std::string> runs;
  // The buffer left at the end.
  std::string buffer;
  std::size_t arms;  // typed-armed true events
  friend void PrintTo(const RightOptionCase& c, std::ostream* os) {
    *os << c.name << " (" << c.keys << (c.altgr ? ", AltGr" : ", Alt") << ")";
  }
};

// With altgr, Right Option with 2, [ and ] types @, [ and ]; otherwise the plain US table is used,
// under which, as the cases show, those chords collect nothing.
HarnessOptions right_option_layout(bool altgr) {
  auto layout = platform::TableKeyboardLayout::us_ansi();
  if (altgr) {
    layout.set_with_right_option(key::k2, u"@")
        .set_with_right_option(key::kLeftBracket, u"[")
        .set_with_right_option(key::kRightBracket, u"]");
  }
  HarnessOptions o;
  o.layout = std::make_shared<platform::TableKeyboardLayout>(std::move(layout));
  return o;
}

// Builds the harness with the layout the case asks for, which is why the base fixture takes
// options; gtest sets the parameter before the constructor runs.
class RightOptionChordTest : public KeyTapTest, public ::testing::WithParamInterface<RightOptionCase> {
 protected:
  RightOptionChordTest() : KeyTapTest(right_option_layout(GetParam().altgr)) {}
};

TEST_P(RightOptionChordTest, OnlyATapAloneArmsOrClosesTheWindow) {
  const auto& p = GetParam();
  // Token to key code; at throws on a token it does not know, failing the test.
  const std::map<char, platform::KeyCode> codes = {
      {'a', key::kA}, {'b', key::kB}, {'2', key::k2}, {'[', key::kLeftBracket}, {']', key::kRightBracket}};
  std::istringstream tokens(p.keys);
  for (std::string t; tokens >> t;) {
    if (t == "<") {
      send(flags_changed(key::kRightOption, flag::kOption | flag::kRightOptionKey));
    } else if (t == ">") {
      send(flags_changed(key::kRightOption, 0));
    } else {
      send(key_down(codes.at(t[0])));
    }
  }
  EXPECT_EQ(h.c->typed_armed.load(), p.armed);
  EXPECT_EQ(h.typed->runs(), p.runs);
  EXPECT_EQ(buffer(), p.buffer);
  EXPECT_EQ(typed_armed_events(true), p.arms);
}

// In an open window a chord's key is collected as what it typed: AltGr's character, so that the
// command's text and the Delete keys that erase it match the field; under an Alt, nothing.
INSTANTIATE_TEST_SUITE_P(
    Sequences, RightOptionChordTest,
    ::testing::Values(
        RightOptionCase{"TapArms", true, "< >", true, {}, "", 1},
        RightOptionCase{"APressIsDecidedAtItsRelease", true, "<", false, {}, "", 0},
        RightOptionCase{"ChordDoesNotArm", true, "< 2 >", false, {}, "", 0},
        RightOptionCase{"ChordsAroundTextNeitherArmNorRun", true, "< [ > a b < ] > a < 2 > b", false,
                        {}, "", 0},
        RightOptionCase{"AltChordsAroundTextNeitherArmNorRun", false, "< [ > a b < ] >", false,
                        {}, "", 0},
        RightOptionCase{"TapTypeTapRuns", true, "< > a b < >", false, {"ab"}, "", 1},
        RightOptionCase{"AnAltGrChordInsideAnArmedWindowIsItsCharacterAndClosesNothing", true,
                        "< > a < 2 > b", true, {}, "a@b", 1},
        RightOptionCase{"AnAltChordInsideAnArmedWindowTypesNothingAndClosesNothing", false,
                        "< > a < 2 > b", true, {}, "ab", 1},
        RightOptionCase{"TapAfterAChordInsideTheWindowRuns", true, "< > a < 2 > b < >", false,
                        {"a@b"}, "", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The push-to-talk key pressed under each binding, with other keys typed while it is held.
struct PttBindingKey {
  const char* name;
  Choice choice;
  platform::KeyCode code;
  platform::KeyFlags bit;
};

// Tokens: "v" the key down, "^" the key up, "k" another key down, "+N" N ms pass.
struct PttSequence {
  const char* name;
  const char* keys;
  // The pill states shown, in order.
  std::vector<std::string> pills;
  // Sessions handed to the finaliser, by id.
  std::vector<SessionId> finalised;
  std::size_t captures;  // still running at the end
  // The machine's state at the end.
  sm::State state;
};

// Every binding is combined with every sequence.
class PttChordTest : public ::testing::TestWithParam<std::tuple<PttBindingKey, PttSequence>> {};

TEST_P(PttChordTest, APressWithAnotherKeyIsAModifierNotPushToTalk) {
  const auto& [binding, seq] = GetParam();
  HarnessOptions options;
  options.binding = binding_for(binding.choice);
  ControllerHarness h(options);
  h.clock->advance(10s);
  // Before the next key, a session's microphone has opened and shown its pill, and a session
  // being finalised is done ("transcribing" comes in the step that starts the finaliser).
  auto settled = [&] {
    const auto pills = h.pills();
    return h.starters() == 0 && std::count(pills.begin(), pills.end(), "transcribing") ==
                                    std::count(pills.begin(), pills.end(), "done");
  };
  std::istringstream tokens(seq.keys);
  for (std::string t; tokens >> t;) {
    if (t == "v" || t == "^") {
      imp::on_key_event(h.c, flags_changed(binding.code, t == "v" ? binding.bit : 0));
    } else if (t == "k") {
      // Another key typed while the bound key is held: a press of C carrying the held key's flags.
      imp::on_key_event(h.c, {KeyEventType::KeyDown, key::kC, binding.bit});
    } else {
      // "+N" advances the manual clock by N ms.
      h.clock->advance(std::chrono::milliseconds(std::stoul(t.substr(1))));
    }
    // Waits for the machine to settle after each token, so asynchronous steps finish before the
    // next event and the timing stays what the tokens say.
    ASSERT_TRUE(tavlo::test::eventually(settled)) << "after " << t;
  }
  EXPECT_EQ(h.pills(), seq.pills);
  std::vector<SessionId> finalised;
  for (const auto& call : h.finalizer->calls()) finalised.push_back(call.session);
  EXPECT_EQ(finalised, seq.finalised);
  EXPECT_EQ(h.captures(), seq.captures);
  // The machine is read under its own mutex.
  std::lock_guard lock(h.c->machine_mu);
  EXPECT_EQ(h.c->machine->state(), seq.state);
}

// A hold with keys typed during it shows recording then idle and finalises nothing; a plain 500 ms
// hold dictates session 1; a clean quick double tap locks hands-free with one capture running; in
// a locked session taps with keys neither end nor drop it, and a clean double tap ends it,
// finalising session 2.
INSTANTIATE_TEST_SUITE_P(
    Bindings, PttChordTest,
    ::testing::Combine(
        ::testing::Values(
            PttBindingKey{"RightShift", Choice::RightShift, key::kRightShift,
                          flag::kShift | flag::kRightShiftKey},
            PttBindingKey{"LeftShift", Choice::LeftShift, key::kLeftShift,
                          flag::kShift | flag::kLeftShiftKey},
            PttBindingKey{"FnRightControl", Choice::Fn, key::kFn, flag::kSecondaryFn},
            PttBindingKey{"LeftControl", Choice::LeftControl, key::kFn, flag::kSecondaryFn}),
        ::testing::Values(
            PttSequence{"HeldLongWithKeys", "v +100 k +200 k +200 ^", {"recording", "idle"}, {}, 0,
                        sm::Idle{}},
            PttSequence{"TwoQuickPressesWithKeys", "v +20 k +60 ^ +150 v +20 k +60 ^",
                        {"recording", "idle", "recording", "idle"}, {}, 0, sm::Idle{}},
            PttSequence{"PlainHoldDictates", "v +500 ^", {"recording", "transcribing", "done"},
                        {1}, 0, sm::Idle{}},
            PttSequence{"PlainDoubleTapGoesHandsFree", "v +100 ^ +100 v +50 ^",
                        {"recording", "idle", "locked"}, {}, 1, sm::Recording{}},
            PttSequence{"KeysInAHandsFreeSessionNeitherEndNorDropIt",
                        "v +100 ^ +100 v +50 ^ "
                        "+1000 v +20 k +60 ^ +100 v +20 k +60 ^ "  // two capitals
                        "+1000 v +50 ^ +100 v +20 k +60 ^ "         // a tap, then a capital
                        "+1000 v +50 ^ +100 v +50 ^",               // a clean double tap ends it
                        {"recording", "idle", "locked", "transcribing", "done"}, {2}, 0,
                        sm::Idle{}})),
    [](const auto& info) {
      // Names join binding and sequence, as in RightShift_PlainHoldDictates.
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// Each of the two ways the tap gets disabled leads to one re-enable.
TEST_F(KeyTapTest, ADisabledTapIsEnabledAgain) {
  send({KeyEventType::TapDisabledByTimeout, 0, 0});
  send({KeyEventType::TapDisabledByUserInput, 0, 0});
  EXPECT_EQ(h.desktop->tap_enables(), 2);
}

}  // namespace
}  // namespace tavlo::app::hotkey::testing
