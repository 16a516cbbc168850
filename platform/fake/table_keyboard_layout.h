// A keyboard layout given as a table from key code to the text its key-down types. Keys mapped
// to an empty text behave as dead keys; keys not in the table cannot be translated. A second
// table gives the texts typed with Right Option held: a key missing there types nothing with it,
// as under an Alt key.
#pragma once

#include <map>
#include <string>

#include "platform/keyboard_layout.h"

namespace tavlo::platform {

class TableKeyboardLayout final : public KeyboardLayout {
 public:
  TableKeyboardLayout() = default;
  explicit TableKeyboardLayout(std::map<KeyCode, std::u16string> table) : table_(std::move(table)) {}

  // The US ANSI layout without modifiers: letters, digits, punctuation, space, Return (CR),
  // Tab, Delete (BS) and Escape (ESC).
  static TableKeyboardLayout us_ansi();

  core::Result<std::u16string> translate(KeyCode key_code) const override;
  core::Result<std::u16string> translate_with_right_option(KeyCode key_code) const override;

  TableKeyboardLayout& set(KeyCode key_code, std::u16string text);
  TableKeyboardLayout& set_with_right_option(KeyCode key_code, std::u16string text);
  TableKeyboardLayout& remove(KeyCode key_code);

 private:
  std::map<KeyCode, std::u16string> table_;
  std::map<KeyCode, std::u16string> with_right_option_;
};

}  // namespace tavlo::platform
