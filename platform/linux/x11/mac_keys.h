// The X11 keyboard in the seam's key vocabulary (platform/key_codes.h). Ordinary keys translate by position (X servers with evdev key codes, the Linux input
// code plus 8, which is what Xorg and Xvfb use); modifiers translate by the key symbol they
// carry, so a remapped keyboard still reports Right Shift as Right Shift. The Fn key sends
// nothing on most keyboards, so one X key symbol (Control_R unless TAVLO_FN_KEY names another)
// stands in for it.
#pragma once

#include <cstdint>
#include <optional>
#include <map>
#include <string>

#include "platform/key_codes.h"
#include "platform/key_tap.h"

namespace tavlo::platform::x11 {

// Reported for a key that has no counterpart in the seam's numbering; it never translates to
// a character.
inline constexpr KeyCode kUnknownKey = 0xFFFF;

// Position tables between X key codes (evdev numbering) and the seam's key codes.
std::optional<KeyCode> mac_key_code_for_x(uint32_t x_keycode);
std::optional<uint32_t> x_keycode_for_mac(KeyCode mac_key_code);

// The key symbol that stands in for Fn: TAVLO_FN_KEY when it names a known key symbol,
// Control_R otherwise. `env_value` is the variable's value (null when unset).
uint32_t fn_substitute_keysym(const char* env_value);
inline constexpr const char* kFnKeyEnv = "TAVLO_FN_KEY";

// What a modifier key does to the flags, by its key symbol; nothing for other keys.
struct ModifierRole {
  KeyCode mac_key_code;
  KeyFlags flags;  // device-independent bit | side bit
  bool toggles;    // Caps Lock: flips its bit on every press
};
std::optional<ModifierRole> modifier_role(uint32_t keysym, uint32_t fn_keysym);

// Turns key presses and releases into key-down and flags-changed events with the flags of the
// modifiers held at that moment. Every press of an ordinary key is a key-down, the server's
// auto-repeats too; key releases of ordinary keys produce nothing, as on the system the
// controller was designed for; a repeated press of a held modifier, or the release of one that
// is up, produces nothing.
class ModifierRegister {
 public:
  explicit ModifierRegister(uint32_t fn_keysym) : fn_keysym_(fn_keysym) {}

  // `keysym` is the key's symbol without modifiers (level one of the first group).
  std::optional<KeyEvent> on_key(uint32_t x_keycode, uint32_t keysym, bool pressed);
  // Seeds a modifier that was already down when listening began.
  void seed_held(uint32_t x_keycode, uint32_t keysym);
  KeyFlags flags() const;

 private:
  uint32_t fn_keysym_;
  // Held modifier keys: X key code -> flags it contributes.
  std::map<uint32_t, KeyFlags> held_;
  bool caps_lock_ = false;
};

}  // namespace tavlo::platform::x11
