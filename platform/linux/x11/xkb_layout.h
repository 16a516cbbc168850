// XkbLayout: the keyboard layout of the X server's core keyboard, captured once, answering what
// a key types without modifiers. Keys that give no character by themselves (dead
// keys, modifiers, function keys) answer nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/keyboard_layout.h"

struct xkb_keymap;

namespace tavlo::platform::x11 {

class XkbLayout final : public KeyboardLayout {
 public:
  // The keymap and active group of `display` (empty: DISPLAY) at this moment.
  static core::Result<XkbLayout> capture(const std::string& display);
  // A keymap compiled from layout names (for example "us", "de" with variant "nodeadkeys").
  static core::Result<XkbLayout> from_names(const std::string& layout, const std::string& variant);

  // The text of the key without modifiers: empty for a dead key or a key that types nothing,
  // an error for a key code this keyboard does not have.
  core::Result<std::u16string> translate(KeyCode key_code) const override;
  // The key's text with the Right Alt key held, read from what that key does in this keymap
  // (ISO_Level3_Shift on most European layouts, Alt_R on the US one).
  core::Result<std::u16string> translate_with_right_option(KeyCode key_code) const override;
  // The key symbol of an X key code at level one of the captured group.
  uint32_t keysym(uint32_t x_keycode) const;
  // The first X key code whose level-one symbol is `keysym`.
  std::optional<uint32_t> keycode_for(uint32_t keysym) const;

 private:
  std::optional<uint32_t> x_keycode(KeyCode key_code) const;
  XkbLayout(std::shared_ptr<xkb_keymap> keymap, uint32_t group)
      : keymap_(std::move(keymap)), group_(group) {}
  std::shared_ptr<xkb_keymap> keymap_;
  uint32_t group_;
};

// Captures the layout of the display each time it is asked; null when the display or its
// keyboard map cannot be read.
class XkbLayoutSource final : public KeyboardLayoutSource {
 public:
  explicit XkbLayoutSource(std::string display) : display_(std::move(display)) {}
  std::shared_ptr<const KeyboardLayout> capture_current_layout() override;

 private:
  std::string display_;
};

}  // namespace tavlo::platform::x11
