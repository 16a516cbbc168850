// XTestKeySynth: synthetic key presses through the XTEST extension, addressed by macOS key code
// and flags. Control stands in for Command. Before a synthetic key goes down, every modifier
// the user still holds is released (and not pressed again afterwards), so that a held key never
// combines with the synthetic one; the modifiers the flags ask for are pressed around the key.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/key_synth.h"

namespace tavlo::platform::x11 {

class Connection;

class XTestKeySynth final : public KeySynth {
 public:
  // `fn_keysym` is the key that stands in for Fn: Control is pressed on another key so that a
  // synthetic shortcut never looks like the push-to-talk key.
  static core::Result<std::unique_ptr<XTestKeySynth>> open(const std::string& display,
                                                           uint32_t fn_keysym);
  ~XTestKeySynth() override;

  // One key edge. Of the flags, Command or Control press Control, Shift presses Shift, Option
  // presses Alt; other bits are ignored. The event has reached the server when this returns.
  core::Status post_key(KeyCode key_code, bool down, KeyFlags flags) override;
  // The same key for one process only. When the keyboard focus is in a window of that process
  // the key goes through XTEST like post_key (toolkits that read XInput 2 ignore sent events);
  // otherwise it is an event sent to the process's window, which applications that refuse sent
  // events ignore. A key-up follows the way its key-down went.
  core::Status post_key_to_pid(ProcessId pid, KeyCode key_code, bool down,
                               KeyFlags flags) override;

 private:
  XTestKeySynth(std::unique_ptr<Connection> conn, uint32_t fn_keysym);
  struct Mapping;
  Mapping read_mapping();
  std::optional<uint8_t> x_keycode(const Mapping& m, KeyCode key_code);
  core::Status fake_key_locked(const Mapping& m, uint8_t keycode, bool down, KeyFlags flags);

  std::mutex mutex_;
  std::unique_ptr<Connection> conn_;
  uint32_t fn_keysym_;
  // Modifier keys this object pressed for the key that is down, released with it.
  std::vector<uint8_t> pressed_modifiers_;
  // Keys post_key_to_pid pressed through XTEST, released the same way.
  std::vector<uint8_t> xtest_down_for_pid_;
};

}  // namespace tavlo::platform::x11
