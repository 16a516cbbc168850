// The key translation of the X11 layer without a display: the recorded key events, the modifier
// register, the Fn stand-in and layouts compiled from their names.
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <cstdlib>

#include "platform/key_codes.h"
#include "platform/linux/x11/atspi_focused_value.h"
#include "platform/linux/x11/mac_keys.h"
#include "platform/linux/x11/key_listener.h"
#include "platform/linux/x11/xkb_layout.h"

namespace tavlo::platform::x11 {
namespace {

// Short aliases keep each expected event in the step table below on one line.
constexpr KeyEventType kFlags = KeyEventType::FlagsChanged;
constexpr KeyEventType kDown = KeyEventType::KeyDown;
// X key codes of the evdev numbering.
constexpr uint32_t kXShiftL = 50, kXShiftR = 62, kXControlR = 105, kXSuperL = 133, kXA = 38,
                   kXCaps = 66, kXEscape = 9;

// One register is driven through every step in order, so each expectation depends on the keys
// still held from earlier steps. For example, after both Shifts go down the flags are shift_l |
// shift_r; releasing Left Shift leaves shift_r, which still carries kShift because Right Shift is
// held.
TEST(ModifierRegister, TurnsPressesIntoEventsWithTheHeldFlags) {
  // One key transition fed to the register; an empty expected means the register must report no
  // event for it.
  struct Step {
    uint32_t keycode;
    uint32_t keysym;
    bool pressed;
    std::optional<KeyEvent> expected;
  };
  // Each side's flag is paired with the shared kShift, so kShift stays in the union while either
  // Shift is held.
  const KeyFlags shift_l = flag::kShift | flag::kLeftShiftKey;
  const KeyFlags shift_r = flag::kShift | flag::kRightShiftKey;
  const std::vector<Step> steps = {
      {kXShiftL, XKB_KEY_Shift_L, true, KeyEvent{kFlags, key::kLeftShift, shift_l}},
      // Auto-repeat of a held modifier is no change.
      {kXShiftL, XKB_KEY_Shift_L, true, std::nullopt},
      {kXShiftR, XKB_KEY_Shift_R, true, KeyEvent{kFlags, key::kRightShift, shift_l | shift_r}},
      {kXA, XKB_KEY_a, true, KeyEvent{kDown, key::kA, shift_l | shift_r}},
      {kXA, XKB_KEY_a, false, std::nullopt},
      {kXShiftL, XKB_KEY_Shift_L, false, KeyEvent{kFlags, key::kLeftShift, shift_r}},
      {kXShiftR, XKB_KEY_Shift_R, false, KeyEvent{kFlags, key::kRightShift, 0}},
      {kXControlR, XKB_KEY_Control_R, true, KeyEvent{kFlags, key::kFn, flag::kSecondaryFn}},
      {kXSuperL, XKB_KEY_Super_L, true,
       KeyEvent{kFlags, key::kLeftCommand,
                flag::kSecondaryFn | flag::kCommand | flag::kLeftCommandKey}},
      {kXControlR, XKB_KEY_Control_R, false,
       KeyEvent{kFlags, key::kFn, flag::kCommand | flag::kLeftCommandKey}},
      {kXSuperL, XKB_KEY_Super_L, false, KeyEvent{kFlags, key::kLeftCommand, 0}},
      // Caps Lock flips on each press and stays through its release.
      {kXCaps, XKB_KEY_Caps_Lock, true, KeyEvent{kFlags, key::kCapsLock, flag::kCapsLock}},
      {kXCaps, XKB_KEY_Caps_Lock, false, std::nullopt},
      {kXEscape, XKB_KEY_Escape, true, KeyEvent{kDown, key::kEscape, flag::kCapsLock}},
      {kXCaps, XKB_KEY_Caps_Lock, true, KeyEvent{kFlags, key::kCapsLock, 0}},
      // A key without a counterpart still counts as a key-down (it chords Left Command).
      {200, XKB_KEY_XF86AudioMute, true, KeyEvent{kDown, kUnknownKey, 0}},
  };
  ModifierRegister reg(XKB_KEY_Control_R);
  for (size_t i = 0; i < steps.size(); ++i) {
    // All steps share one EXPECT_EQ, so the trace names the index of the step that failed.
    SCOPED_TRACE("step " + std::to_string(i));
    EXPECT_EQ(reg.on_key(steps[i].keycode, steps[i].keysym, steps[i].pressed), steps[i].expected);
  }
}

// A reply's data as the server writes it: 32-byte core events, (type, detail) set, the rest
// filled with a byte that is neither.
std::vector<uint8_t> core_events(const std::vector<std::pair<uint8_t, uint8_t>>& events) {
  // The events are concatenated, so event k starts at byte 32 * k; two events make 64 bytes.
  std::vector<uint8_t> data;
  for (const auto& [type, detail] : events) {
    std::vector<uint8_t> ev(32, 0x5a);
    ev[0] = type;
    ev[1] = detail;
    data.insert(data.end(), ev.begin(), ev.end());
  }
  return data;
}

// kPress, kRelease, kButtonPress and kMotion are the X core event codes; kE and kF are the X key
// codes of E and F. Only data of the kRecordFromServer category should yield transitions.
TEST(RecordedKeys, EveryPressAndReleaseOfTheDataCountsTheServersRepeatsToo) {
  constexpr uint8_t kPress = 2, kRelease = 3, kButtonPress = 4, kMotion = 6;
  constexpr uint8_t kE = 26, kF = 41;
  struct Case {
    const char* name;
    uint8_t category;
    std::vector<uint8_t> data;
    std::vector<KeyTransition> expected;
  };
  // Drops bytes from the end of a copy. With drop 1, 64 bytes become 63, so only the first 32-byte
  // event is whole and one transition is expected.
  auto cut = [](std::vector<uint8_t> data, size_t drop) {
    data.resize(data.size() - drop);
    return data;
  };
  const std::vector<Case> cases = {
      {"a held key: its press, the server's repeats, its release",
       kRecordFromServer,
       core_events({{kPress, kE}, {kPress, kE}, {kPress, kE}, {kRelease, kE}}),
       {{kE, true}, {kE, true}, {kE, true}, {kE, false}}},
      {"a second key takes the repeat over",
       kRecordFromServer,
       core_events({{kPress, kE}, {kPress, kE}, {kPress, kF}, {kPress, kF}, {kRelease, kE},
                    {kPress, kF}, {kRelease, kF}}),
       {{kE, true}, {kE, true}, {kF, true}, {kF, true}, {kE, false}, {kF, true}, {kF, false}}},
      {"the pointer's events in between are not keys",
       kRecordFromServer,
       core_events({{kPress, kE}, {kMotion, 0}, {kButtonPress, 1}, {kRelease, kE}}),
       {{kE, true}, {kE, false}}},
      {"an event cut short at the end is left out",
       kRecordFromServer,
       cut(core_events({{kPress, kE}, {kPress, kF}}), 1),
       {{kE, true}}},
      {"the start of the data carries no keys", kRecordStartOfData,
       core_events({{kPress, kE}}), {}},
      {"nor does its end", 5, core_events({{kRelease, kE}}), {}},
  };
  // Each case is handed over as a raw pointer and byte count, the form in which recorded data
  // arrives.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(recorded_key_transitions(c.category, c.data.data(), c.data.size()), c.expected);
  }
}

// seed_held records a modifier that was down before listening began, emitting no event. Its later
// release then clears the flags like any other release.
TEST(ModifierRegister, ModifiersHeldBeforeListeningCountAndReleaseCleanly) {
  ModifierRegister reg(XKB_KEY_Control_R);
  reg.seed_held(kXShiftR, XKB_KEY_Shift_R);
  EXPECT_EQ(reg.flags(), flag::kShift | flag::kRightShiftKey);
  // The key is no longer recorded as held after this release, which is why the next release
  // reports nothing.
  EXPECT_EQ(reg.on_key(kXShiftR, XKB_KEY_Shift_R, false), (KeyEvent{kFlags, key::kRightShift, 0}));
  // A second release is no change.
  EXPECT_EQ(reg.on_key(kXShiftR, XKB_KEY_Shift_R, false), std::nullopt);
}

// A null, empty or unknown name falls back to Right Control; a valid keysym name such as "Alt_R"
// is used as given.
TEST(FnStandIn, NamesAKeySymbolOrFallsBackToRightControl) {
  EXPECT_EQ(fn_substitute_keysym(nullptr), uint32_t{XKB_KEY_Control_R});
  EXPECT_EQ(fn_substitute_keysym(""), uint32_t{XKB_KEY_Control_R});
  EXPECT_EQ(fn_substitute_keysym("no such key"), uint32_t{XKB_KEY_Control_R});
  EXPECT_EQ(fn_substitute_keysym("Alt_R"), uint32_t{XKB_KEY_Alt_R});
  // With the stand-in moved, Right Control is Right Control again.
  EXPECT_EQ(modifier_role(XKB_KEY_Control_R, XKB_KEY_Alt_R)->mac_key_code, key::kRightControl);
  EXPECT_EQ(modifier_role(XKB_KEY_Alt_R, XKB_KEY_Alt_R)->mac_key_code, key::kFn);
}

// X key codes run from 8 to 255. Each code that has a Mac counterpart must map back to itself, so
// the mapping is one-to-one over the keys it covers.
TEST(KeyPositions, EveryKeyTranslatesBackToItsOwnXKey) {
  for (uint32_t x = 8; x < 256; ++x) {
    const auto mac = mac_key_code_for_x(x);
    if (!mac) continue;
    EXPECT_EQ(x_keycode_for_mac(*mac), x) << "key code " << *mac;
  }
  EXPECT_EQ(mac_key_code_for_x(kXA), key::kA);
  // kUnknownKey has no X key, so the reverse lookup yields nothing rather than a code.
  EXPECT_EQ(x_keycode_for_mac(kUnknownKey), std::nullopt);
}

// Translation goes by physical key position, so key::kQ types "a" on fr. A dead key yields an
// empty string, not an error. Tab and Delete yield the control characters \t and \b.
TEST(XkbLayoutByName, TranslatesByPositionAndLeavesDeadKeysEmpty) {
  struct Case {
    const char* layout;
    const char* variant;
    KeyCode key;
    std::u16string expected;
  };
  const std::vector<Case> cases = {
      {"us", "", key::kA, u"a"},
      {"us", "", key::kSemicolon, u";"},
      {"fr", "", key::kQ, u"a"},      // AZERTY
      {"de", "", key::kY, u"z"},      // QWERTZ
      {"de", "", key::kEqual, u""},   // dead acute
      {"us", "intl", key::kQuote, u""},
      {"us", "intl", key::kGrave, u""},
      {"us", "", key::kTab, u"\t"},
      {"us", "", key::kDelete, u"\b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + "/" + c.variant + " key " + std::to_string(c.key));
    // Each case compiles its own layout; ASSERT_TRUE ends the case with the compile error if the
    // names are rejected.
    auto layout = XkbLayout::from_names(c.layout, c.variant);
    ASSERT_TRUE(layout) << layout.error();
    auto text = layout->translate(c.key);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, c.expected);
  }
  // An unknown key is a failed result, which is distinct from the successful empty string of a
  // dead key.
  EXPECT_FALSE(XkbLayout::from_names("us", "")->translate(kUnknownKey));
}

// Where Right Alt is AltGr it gives the key its third character; where it is an Alt the key types
// nothing with it (a shortcut).
TEST(XkbLayoutByName, RightOptionGivesTheAltGrCharacterOrNothing) {
  struct Case {
    const char* layout;
    KeyCode key;
    std::u16string expected;
  };
  const std::vector<Case> cases = {
      {"es", key::k2, u"@"},          {"es", key::kE, u"\u20AC"},
      {"es", key::kLeftBracket, u"["}, {"es", key::kRightBracket, u"]"},
      {"de", key::kQ, u"@"},          {"fr", key::k0, u"@"},
      {"us", key::k2, u""},           {"us", key::kA, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + " key " + std::to_string(c.key));
    auto layout = XkbLayout::from_names(c.layout, "");
    ASSERT_TRUE(layout) << layout.error();
    // On es, de and fr the third-level character comes back. On us, where Right Alt is an Alt, the
    // result is a successful empty string.
    auto text = layout->translate_with_right_option(c.key);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, c.expected);
  }
  // As with translate, an unknown key fails instead of returning empty text.
  EXPECT_FALSE(XkbLayout::from_names("es", "")->translate_with_right_option(kUnknownKey));
}

// The environment is stripped so that no session bus can be found. The reader must then return
// nothing, and the test finishing at all shows it does not block. These environment changes last
// for the rest of the test process.
TEST(AtspiFocusedValue, WithoutAnAccessibilityBusNothingIsReadAndNothingHangs) {
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("DISPLAY");
  ::setenv("XDG_RUNTIME_DIR", "/nonexistent-tavlo-runtime", 1);
  AtspiFocusedValueReader reader;
  EXPECT_EQ(reader.focused_value(1), std::nullopt);
  EXPECT_EQ(reader.focused_value(0), std::nullopt);
}

}  // namespace
}  // namespace tavlo::platform::x11
