#include "platform/linux/x11/raw_key_listener.h"

#include <xcb/xcb.h>
#include <xcb/xinput.h>
// xcb's XKB header names a field `explicit`, a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>

#include "platform/linux/x11/connection.h"

namespace tavlo::platform::x11 {

struct RawKeyListener::Keymap {
  xkb_context* context = nullptr;
  xkb_keymap* keymap = nullptr;
  ~Keymap() {
    if (keymap) xkb_keymap_unref(keymap);
    if (context) xkb_context_unref(context);
  }
  uint32_t keysym(uint32_t keycode) const {
    if (!keymap) return XKB_KEY_NoSymbol;
    const xkb_keysym_t* syms = nullptr;
    const int n = xkb_keymap_key_get_syms_by_level(keymap, keycode, 0, 0, &syms);
    return n > 0 ? syms[0] : XKB_KEY_NoSymbol;
  }
};

core::Result<std::unique_ptr<RawKeyListener>> RawKeyListener::open(const std::string& display,
                                                                   uint32_t fn_keysym) {
  auto conn = Connection::open(display);
  if (!conn) return core::Err(conn.error());
  xcb_connection_t* c = (*conn)->get();

  const xcb_query_extension_reply_t* xi = xcb_get_extension_data(c, &xcb_input_id);
  if (!xi || !xi->present) return core::Err(std::string("the X server has no XInput extension"));
  auto* version = xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr);
  const bool xi2 = version && version->major_version >= 2;
  std::free(version);
  if (!xi2) return core::Err(std::string("the X server has no XInput 2"));

  std::unique_ptr<RawKeyListener> self(new RawKeyListener(std::move(*conn), fn_keysym));
  self->xi_opcode_ = xi->major_opcode;
  uint8_t xkb_base = 0;
  if (!xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION,
                                   XKB_X11_MIN_MINOR_XKB_VERSION,
                                   XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr,
                                   &xkb_base, nullptr))
    return core::Err(std::string("the X server has no usable XKB extension"));
  self->xkb_event_base_ = xkb_base;
  self->keyboard_device_ = xkb_x11_get_core_keyboard_device_id(c);
  if (!self->load_keymap()) return core::Err(std::string("cannot read the keyboard map"));

  // Follow keyboard map changes so that modifiers keep their meaning after a layout switch.
  const uint16_t map_parts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS |
                             XCB_XKB_MAP_PART_MODIFIER_MAP;
  xcb_xkb_select_events_details_t details{};
  details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
  details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
  xcb_xkb_select_events_aux(
      c, static_cast<xcb_xkb_device_spec_t>(self->keyboard_device_),
      XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY, 0, 0, map_parts,
      map_parts, &details);

  struct {
    xcb_input_event_mask_t head;
    uint32_t bits;
  } mask{};
  mask.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
  mask.head.mask_len = 1;
  mask.bits = XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE;
  auto cookie = xcb_input_xi_select_events_checked(c, (*self).conn_->root(), 1, &mask.head);
  if (xcb_generic_error_t* err = xcb_request_check(c, cookie)) {
    std::free(err);
    return core::Err(std::string("the X server refused raw key events"));
  }
  self->seed_held_modifiers();
  return self;
}

RawKeyListener::RawKeyListener(std::unique_ptr<Connection> conn, uint32_t fn_keysym)
    : conn_(std::move(conn)), keymap_(std::make_unique<Keymap>()), register_(fn_keysym) {}

RawKeyListener::~RawKeyListener() = default;

bool RawKeyListener::load_keymap() {
  if (!keymap_->context) keymap_->context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!keymap_->context) return false;
  xkb_keymap* fresh = xkb_x11_keymap_new_from_device(keymap_->context, conn_->get(),
                                                     keyboard_device_, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!fresh) return false;
  if (keymap_->keymap) xkb_keymap_unref(keymap_->keymap);
  keymap_->keymap = fresh;
  return true;
}

void RawKeyListener::seed_held_modifiers() {
  xcb_connection_t* c = conn_->get();
  auto* reply = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr);
  if (!reply) return;
  for (uint32_t keycode = 8; keycode < 256; ++keycode)
    if (reply->keys[keycode / 8] & (1u << (keycode % 8)))
      register_.seed_held(keycode, keymap_->keysym(keycode));
  std::free(reply);
}

core::Status RawKeyListener::run(const Callback& callback) {
  while (!stopping_.load()) {
    bool woken = false;
    xcb_generic_event_t* ev = conn_->wait_event(std::nullopt, &woken);
    if (!ev) {
      if (woken) continue;
      if (conn_->has_error()) return core::Err(std::string("the X display connection was lost"));
      continue;
    }
    const uint8_t type = ev->response_type & 0x7f;
    if (type == XCB_GE_GENERIC) {
      auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(ev);
      if (ge->extension == xi_opcode_ && (ge->event_type == XCB_INPUT_RAW_KEY_PRESS ||
                                          ge->event_type == XCB_INPUT_RAW_KEY_RELEASE)) {
        auto* raw = reinterpret_cast<xcb_input_raw_key_press_event_t*>(ev);
        const bool pressed = ge->event_type == XCB_INPUT_RAW_KEY_PRESS;
        const auto report = register_.on_key(raw->detail, keymap_->keysym(raw->detail), pressed);
        if (report) callback(*report);
      }
    } else if (type == xkb_event_base_) {
      // All XKB events share one event code; the kind is in the second byte.
      const uint8_t xkb_type = ev->pad0;
      if (xkb_type == XCB_XKB_NEW_KEYBOARD_NOTIFY || xkb_type == XCB_XKB_MAP_NOTIFY)
        load_keymap();
    }
    std::free(ev);
  }
  return {};
}

void RawKeyListener::stop() {
  stopping_.store(true);
  conn_->wake();
}

}  // namespace tavlo::platform::x11
