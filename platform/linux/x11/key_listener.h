// KeyListener: every key press and release of the X display as the focused window gets it,
// the server's auto-repeats included: the keyboard's core events, recorded through the RECORD
// extension on a connection of their own. (XInput2's raw events carry what the keyboards and
// XTEST press and release, but none of the repeats the server makes of a held key, which the
// focused window still types.) The X server offers RECORD wherever it offers XTEST: one switch
// turns both off. It only listens: nothing is grabbed, so every key still reaches the focused
// window. Events come out as macOS key codes with the flags of the modifiers held (see
// platform/key_codes.h and mac_keys.h). The keyboard map is followed as it changes.
//
// The server keeps what it records in a buffer of the context and hands it out only when it
// writes to some client anyway. A key that gives no client an event (the bare desktop in front,
// the input focus None) would wait there until something else on the display makes output: a
// push-to-talk press would come with its release, a hold would look like a tap. So the control
// connection also takes XInput2's raw key events, which the server sends whatever has the focus,
// and answers each batch of them with a request that has a reply: writing that reply, the server
// passes on the recorded keys. (The raw event itself cannot carry them along: the server makes
// it, and writes it, just before it records the key's core event.) A server's own auto-repeats
// come with no raw event; with no client getting them they wait for the next key or output.
// Without XInput2 the tap still works, with the keys no window gets coming late.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/linux/x11/mac_keys.h"

namespace tavlo::platform::x11 {

class Connection;

// One key going down (a repeat too) or up, by X key code.
struct KeyTransition {
  uint8_t keycode = 0;
  bool pressed = false;

  bool operator==(const KeyTransition&) const = default;
};

// The categories of RECORD's replies that matter here.
inline constexpr uint8_t kRecordFromServer = 0;
inline constexpr uint8_t kRecordStartOfData = 4;

// The key presses and releases in one reply of a RECORD context that records the server's
// device events without element headers: its data is whole 32-byte core events. Replies of
// another category (the start and the end of the data) and other events carry none.
std::vector<KeyTransition> recorded_key_transitions(uint8_t category, const uint8_t* data,
                                                    size_t size);

class KeyListener {
 public:
  using Callback = std::function<void(const KeyEvent&)>;

  // Connects and starts listening; fails when the display or RECORD is missing. `fn_keysym` is
  // the key symbol reported as Fn (see fn_substitute_keysym).
  static core::Result<std::unique_ptr<KeyListener>> open(const std::string& display,
                                                         uint32_t fn_keysym);
  ~KeyListener();

  // Whether every key press and release reaches run() as the server takes it, also when no
  // window gets it: the server offers XInput2 (see above).
  bool prompt_without_a_window() const { return xi_opcode_ != 0; }

  // Delivers events on the calling thread until stop() or until the display goes away (an
  // error). Events are delivered in the order the server sent them.
  core::Status run(const Callback& callback);
  // Makes run() return; callable from any thread.
  void stop();

 private:
  KeyListener(std::unique_ptr<Connection> conn, uint32_t fn_keysym);
  bool load_keymap();
  void seed_held_modifiers();
  void follow_raw_keys();
  void pass_on_recorded_keys();
  core::Status start_recording(const std::string& display);
  core::Status take_recorded(const Callback& callback);

  struct Keymap;
  std::unique_ptr<Connection> conn_;
  // The recorded events come here: once recording, the connection carries nothing else.
  std::unique_ptr<Connection> record_conn_;
  unsigned int record_sequence_ = 0;
  std::unique_ptr<Keymap> keymap_;
  ModifierRegister register_;
  uint8_t xkb_event_base_ = 0;
  // XInput's major opcode once raw key events are selected; 0 without XInput2.
  uint8_t xi_opcode_ = 0;
  int32_t keyboard_device_ = -1;
  std::atomic<bool> stopping_{false};
};

}  // namespace tavlo::platform::x11
