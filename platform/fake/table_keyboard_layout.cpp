/*
 * A table-driven fake keyboard layout: us_ansi fills the plain table with one character per US
 * ANSI key, and translate looks a key up there. translate_with_right_option first requires the key
 * to be in the plain table, then consults the second table. set and set_with_right_option
 * overwrite entries, and remove drops a key from both tables; each returns the layout so calls can
 * be chained.
 */
#include "platform/fake/table_keyboard_layout.h"

#include <string>

namespace tavlo::platform {

TableKeyboardLayout TableKeyboardLayout::us_ansi() {
  std::map<KeyCode, std::u16string> t;
  const std::pair<KeyCode, char16_t> keys[] = {
      {key::kA, u'a'}, {key::kS, u's'}, {key::kD, u'd'}, {key::kF, u'f'}, {key::kH, u'h'},
      {key::kG, u'g'}, {key::kZ, u'z'}, {key::kX, u'x'}, {key::kC, u'c'}, {key::kV, u'v'},
      {key::kB, u'b'}, {key::kQ, u'q'}, {key::kW, u'w'}, {key::kE, u'e'}, {key::kR, u'r'},
      {key::kY, u'y'}, {key::kT, u't'}, {key::k1, u'1'}, {key::k2, u'2'}, {key::k3, u'3'},
      {key::k4, u'4'}, {key::k6, u'6'}, {key::k5, u'5'}, {key::kEqual, u'='},
      {key::k9, u'9'}, {key::k7, u'7'}, {key::kMinus, u'-'}, {key::k8, u'8'}, {key::k0, u'0'},
      {key::kRightBracket, u']'}, {key::kO, u'o'}, {key::kU, u'u'},
      {key::kLeftBracket, u'['}, {key::kI, u'i'}, {key::kP, u'p'}, {key::kReturn, u'\r'},
      {key::kL, u'l'}, {key::kJ, u'j'}, {key::kQuote, u'\''}, {key::kK, u'k'},
      {key::kSemicolon, u';'}, {key::kBackslash, u'\\'}, {key::kComma, u','},
      {key::kSlash, u'/'}, {key::kN, u'n'}, {key::kM, u'm'}, {key::kPeriod, u'.'},
      {key::kTab, u'\t'}, {key::kSpace, u' '}, {key::kGrave, u'`'}, {key::kDelete, u'\b'},
      {key::kEscape, u'\x1b'},
  };
  // Every key gets a one-unit text, so no key of this layout is a dead key.
  for (const auto& [code, ch] : keys) t[code] = std::u16string(1, ch);
  return TableKeyboardLayout(std::move(t));
}

core::Result<std::u16string> TableKeyboardLayout::translate(KeyCode key_code) const {
  const auto it = table_.find(key_code);
  if (it == table_.end()) return core::Err("key code " + std::to_string(key_code) + " is not in the layout");
  return it->second;
}

core::Result<std::u16string> TableKeyboardLayout::translate_with_right_option(KeyCode key_code) const {
  auto plain = translate(key_code);
  // A key missing from the plain table is an error here too, even when set_with_right_option gave
  // it a text.
  if (!plain) return plain;
  const auto it = with_right_option_.find(key_code);
  // A key in the plain table but not in this one types nothing with Right Option held, as under an
  // Alt key.
  return it == with_right_option_.end() ? std::u16string() : it->second;
}

TableKeyboardLayout& TableKeyboardLayout::set_with_right_option(KeyCode key_code, std::u16string text) {
  with_right_option_[key_code] = std::move(text);
  return *this;
}

TableKeyboardLayout& TableKeyboardLayout::set(KeyCode key_code, std::u16string text) {
  table_[key_code] = std::move(text);
  return *this;
}

TableKeyboardLayout& TableKeyboardLayout::remove(KeyCode key_code) {
  table_.erase(key_code);
  // Both tables are cleared, so a later set of the same key does not bring back an old Right
  // Option text.
  with_right_option_.erase(key_code);
  return *this;
}

}  // namespace tavlo::platform
