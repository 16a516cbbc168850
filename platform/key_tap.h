// The global key tap: a listen-only source of every key-down and modifier change of the login
// session, reported in the key codes and flag bits of key_codes.h. It never changes or swallows
// a key; the application in front still gets every one.
#pragma once

#include <functional>

#include "core/result.h"
#include "platform/key_codes.h"

namespace tavlo::platform {

enum class KeyEventType {
  KeyDown,       // a key went down (auto-repeats included)
  FlagsChanged,  // a modifier key went down or up; `flags` holds the new modifier state
  // The system switched the tap off (a callback took too long, or the user's input did);
  // the callback is expected to switch it on again.
  TapDisabledByTimeout,
  TapDisabledByUserInput,
  Other,
};

struct KeyEvent {
  KeyEventType type = KeyEventType::Other;
  KeyCode key_code = 0;
  KeyFlags flags = 0;

  bool operator==(const KeyEvent&) const = default;
};

// Runs on the tap's own thread, one event at a time.
using KeyCallback = std::function<void(const KeyEvent&)>;

class KeyTap {
 public:
  virtual ~KeyTap() = default;
  // Installs the tap with its callback; an error when the system refuses one.
  virtual core::Status create(KeyCallback on_event) = 0;
  // Switches the tap on; also used after the system switched it off.
  virtual void enable() = 0;
  // Delivers events on the calling thread until the tap is closed (normally never).
  virtual void run() = 0;
};

}  // namespace tavlo::platform
