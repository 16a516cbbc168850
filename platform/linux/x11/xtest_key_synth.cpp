#include "platform/linux/x11/xtest_key_synth.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "platform/linux/x11/connection.h"
#include "platform/linux/x11/mac_keys.h"
#include "platform/linux/x11/window_lookup.h"

namespace tavlo::platform::x11 {

struct XTestKeySynth::Mapping {
  uint8_t min_keycode = 8;
  uint8_t per_keycode = 0;
  std::vector<xcb_keysym_t> syms;       // per_keycode entries per key code from min_keycode
  std::vector<uint8_t> modifier_keys;   // every key code bound to a modifier

  xcb_keysym_t first_sym(uint32_t keycode) const {
    if (keycode < min_keycode || per_keycode == 0) return 0;
    const size_t at = (keycode - min_keycode) * per_keycode;
    return at < syms.size() ? syms[at] : 0;
  }
  std::optional<uint8_t> keycode_for(xcb_keysym_t sym) const {
    for (size_t i = 0; per_keycode && i < syms.size() / per_keycode; ++i)
      if (syms[i * per_keycode] == sym) return static_cast<uint8_t>(min_keycode + i);
    return std::nullopt;
  }
};

core::Result<std::unique_ptr<XTestKeySynth>> XTestKeySynth::open(const std::string& display,
                                                                 uint32_t fn_keysym) {
  auto conn = Connection::open(display);
  if (!conn) return core::Err(conn.error());
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data((*conn)->get(), &xcb_test_id);
  if (!ext || !ext->present) return core::Err(std::string("the X server has no XTEST extension"));
  return std::unique_ptr<XTestKeySynth>(new XTestKeySynth(std::move(*conn), fn_keysym));
}

XTestKeySynth::XTestKeySynth(std::unique_ptr<Connection> conn, uint32_t fn_keysym)
    : conn_(std::move(conn)), fn_keysym_(fn_keysym) {}

XTestKeySynth::~XTestKeySynth() = default;

XTestKeySynth::Mapping XTestKeySynth::read_mapping() {
  Mapping m;
  xcb_connection_t* c = conn_->get();
  const xcb_setup_t* setup = xcb_get_setup(c);
  m.min_keycode = setup->min_keycode;
  const uint8_t count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  if (auto* r = xcb_get_keyboard_mapping_reply(
          c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), nullptr)) {
    m.per_keycode = r->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
    m.syms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(r));
    std::free(r);
  }
  if (auto* r = xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr)) {
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(r);
    const int n = xcb_get_modifier_mapping_keycodes_length(r);
    for (int i = 0; i < n; ++i)
      if (codes[i]) m.modifier_keys.push_back(codes[i]);
    std::free(r);
  }
  // Keys that act as modifiers without being in the core modifier map (ISO_Level3_Shift on
  // some maps, or the Fn stand-in) are released too.
  for (xcb_keysym_t sym : {xcb_keysym_t{XKB_KEY_ISO_Level3_Shift}, xcb_keysym_t{fn_keysym_}})
    if (auto kc = m.keycode_for(sym)) m.modifier_keys.push_back(*kc);
  return m;
}

std::optional<uint8_t> XTestKeySynth::x_keycode(const Mapping& m, KeyCode key_code) {
  // Shortcuts are read by key symbol, so the letter keys are found by their symbol in the
  // current layout; everything else by position.
  std::optional<uint8_t> keycode;
  switch (key_code) {
    case key::kV: keycode = m.keycode_for(XKB_KEY_v); break;
    case key::kC: keycode = m.keycode_for(XKB_KEY_c); break;
    case key::kZ: keycode = m.keycode_for(XKB_KEY_z); break;
    case key::kDelete: keycode = m.keycode_for(XKB_KEY_BackSpace); break;
    case key::kHelp: keycode = m.keycode_for(XKB_KEY_Insert); break;
    case key::kReturn: keycode = m.keycode_for(XKB_KEY_Return); break;
    default: break;
  }
  if (!keycode) {
    if (auto x = x_keycode_for_mac(key_code); x && *x <= 255) keycode = static_cast<uint8_t>(*x);
  }
  return keycode;
}

core::Status XTestKeySynth::post_key(KeyCode key_code, bool down, KeyFlags flags) {
  std::lock_guard lock(mutex_);
  const Mapping m = read_mapping();
  const auto keycode = x_keycode(m, key_code);
  if (!keycode) return core::Err("no X key for key code " + std::to_string(key_code));
  return fake_key_locked(m, *keycode, down, flags);
}

core::Status XTestKeySynth::fake_key_locked(const Mapping& m, uint8_t keycode, bool down, KeyFlags flags) {
  xcb_connection_t* c = conn_->get();
  auto fake = [&](uint8_t type, uint8_t code) {
    xcb_test_fake_input(c, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  };

  if (down) {
    auto* held = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr);
    if (held) {
      for (uint8_t kc : m.modifier_keys)
        if (held->keys[kc / 8] & (1u << (kc % 8))) fake(XCB_KEY_RELEASE, kc);
      std::free(held);
    }
    pressed_modifiers_.clear();
    auto press_sym = [&](xcb_keysym_t sym) {
      if (auto kc = m.keycode_for(sym)) {
        fake(XCB_KEY_PRESS, *kc);
        pressed_modifiers_.push_back(*kc);
      }
    };
    if (flags & (flag::kCommand | flag::kControl))
      press_sym(fn_keysym_ == XKB_KEY_Control_L ? XKB_KEY_Control_R : XKB_KEY_Control_L);
    if (flags & flag::kShift)
      press_sym(fn_keysym_ == XKB_KEY_Shift_L ? XKB_KEY_Shift_R : XKB_KEY_Shift_L);
    if (flags & flag::kOption) press_sym(XKB_KEY_Alt_L);
    fake(XCB_KEY_PRESS, keycode);
  } else {
    fake(XCB_KEY_RELEASE, keycode);
    for (auto it = pressed_modifiers_.rbegin(); it != pressed_modifiers_.rend(); ++it)
      fake(XCB_KEY_RELEASE, *it);
    pressed_modifiers_.clear();
  }
  conn_->sync();
  if (conn_->has_error()) return core::Err(std::string("the X display connection was lost"));
  return {};
}

core::Status XTestKeySynth::post_key_to_pid(ProcessId pid, KeyCode key_code, bool down,
                                            KeyFlags flags) {
  std::lock_guard lock(mutex_);
  xcb_connection_t* c = conn_->get();
  const Mapping m = read_mapping();
  const auto keycode = x_keycode(m, key_code);
  if (!keycode) return core::Err("no X key for key code " + std::to_string(key_code));
  const auto by_xtest = std::find(xtest_down_for_pid_.begin(), xtest_down_for_pid_.end(), *keycode);
  if (!down && by_xtest != xtest_down_for_pid_.end()) {
    xtest_down_for_pid_.erase(by_xtest);
    return fake_key_locked(m, *keycode, false, flags);
  }
  if (down && focus_belongs_to(*conn_, pid)) {
    auto pressed = fake_key_locked(m, *keycode, true, flags);
    if (pressed) xtest_down_for_pid_.push_back(*keycode);
    return pressed;
  }
  const auto window = find_process_window(*conn_, pid);
  if (!window) return core::Err("no window of process " + std::to_string(pid));

  uint16_t state = 0;
  if (flags & (flag::kCommand | flag::kControl)) state |= XCB_MOD_MASK_CONTROL;
  if (flags & flag::kShift) state |= XCB_MOD_MASK_SHIFT;
  if (flags & flag::kOption) state |= XCB_MOD_MASK_1;
  xcb_key_press_event_t ev{};
  ev.response_type = down ? XCB_KEY_PRESS : XCB_KEY_RELEASE;
  ev.detail = *keycode;
  ev.time = XCB_CURRENT_TIME;
  ev.root = conn_->root();
  ev.event = *window;
  ev.child = XCB_NONE;
  ev.state = state;
  ev.same_screen = 1;
  xcb_send_event(c, 1, *window, down ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE,
                 reinterpret_cast<const char*>(&ev));
  conn_->sync();
  if (conn_->has_error()) return core::Err(std::string("the X display connection was lost"));
  return {};
}

}  // namespace tavlo::platform::x11
