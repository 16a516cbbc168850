// RawKeyListener: every key press and release of the X display, seen through XInput2 raw events
// on the root window. It only listens: nothing is grabbed, so every key still reaches the
// focused window. Events come out as macOS key codes with the flags of the modifiers held
// (see platform/key_codes.h and mac_keys.h). The keyboard map is followed as it changes.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "core/result.h"
#include "platform/linux/x11/mac_keys.h"

namespace tavlo::platform::x11 {

class Connection;

class RawKeyListener {
 public:
  using Callback = std::function<void(const KeyEvent&)>;

  // Connects and subscribes; fails when the display or XInput2 is missing. `fn_keysym` is the
  // key symbol reported as Fn (see fn_substitute_keysym).
  static core::Result<std::unique_ptr<RawKeyListener>> open(const std::string& display,
                                                            uint32_t fn_keysym);
  ~RawKeyListener();

  // Delivers events on the calling thread until stop() or until the display goes away (an
  // error). Events are delivered in the order the server sent them.
  core::Status run(const Callback& callback);
  // Makes run() return; callable from any thread.
  void stop();

 private:
  RawKeyListener(std::unique_ptr<Connection> conn, uint32_t fn_keysym);
  bool load_keymap();
  void seed_held_modifiers();

  struct Keymap;
  std::unique_ptr<Connection> conn_;
  std::unique_ptr<Keymap> keymap_;
  ModifierRegister register_;
  uint8_t xi_opcode_ = 0;
  uint8_t xkb_event_base_ = 0;
  int32_t keyboard_device_ = -1;
  std::atomic<bool> stopping_{false};
};

}  // namespace tavlo::platform::x11
