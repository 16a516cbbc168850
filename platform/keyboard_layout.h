// The keyboard layout: which character a key gives. The layout of the input source current at
// start is captured once and kept for the whole run.
#pragma once

#include <memory>
#include <string>

#include "core/result.h"
#include "platform/key_codes.h"

namespace tavlo::platform {

class KeyboardLayout {
 public:
  virtual ~KeyboardLayout() = default;
  // The UTF-16 text a key-down of `key_code` gives with no modifiers held and no dead key
  // pending, at most 4 units; empty for a dead key or a key that types nothing; an error when
  // the layout cannot translate it.
  virtual core::Result<std::u16string> translate(KeyCode key_code) const = 0;
  // The text a key-down of `key_code` gives while the key right of the space bar (Right Option)
  // is held and nothing else: its AltGr character ("@", "[", "€") where that key is AltGr; empty
  // where the held key leaves the key's character as it is (an Alt, so the press is a shortcut
  // that types nothing), or the key is dead there. An error as for `translate`.
  virtual core::Result<std::u16string> translate_with_right_option(KeyCode key_code) const = 0;
};

class KeyboardLayoutSource {
 public:
  virtual ~KeyboardLayoutSource() = default;
  // A copy of the current input source's layout, unaffected by later changes; null when the
  // system gives none.
  virtual std::shared_ptr<const KeyboardLayout> capture_current_layout() = 0;
};

}  // namespace tavlo::platform
