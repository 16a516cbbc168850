#include "platform/linux/x11/key_listener.h"

#include <xcb/xcb.h>
// xcb_poll_for_reply: RECORD answers its one request with a reply for every batch of events.
#include <xcb/xcbext.h>
#include <xcb/record.h>
#include <xcb/xinput.h>
// xcb's XKB header names a field `explicit`, a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdlib>

#include "platform/linux/x11/connection.h"

namespace tavlo::platform::x11 {

struct KeyListener::Keymap {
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

std::vector<KeyTransition> recorded_key_transitions(uint8_t category, const uint8_t* data,
                                                    size_t size) {
  std::vector<KeyTransition> out;
  if (category != kRecordFromServer) return out;
  constexpr size_t kEventSize = 32;
  for (size_t at = 0; at + kEventSize <= size; at += kEventSize) {
    const uint8_t type = data[at] & 0x7f;
    if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE)
      out.push_back({data[at + 1], type == XCB_KEY_PRESS});
  }
  return out;
}

core::Result<std::unique_ptr<KeyListener>> KeyListener::open(const std::string& display,
                                                             uint32_t fn_keysym) {
  auto conn = Connection::open(display);
  if (!conn) return core::Err(conn.error());
  xcb_connection_t* c = (*conn)->get();

  std::unique_ptr<KeyListener> self(new KeyListener(std::move(*conn), fn_keysym));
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

  self->follow_raw_keys();
  if (auto recording = self->start_recording(display); !recording)
    return core::Err(recording.error());
  self->seed_held_modifiers();
  return self;
}

core::Status KeyListener::start_recording(const std::string& display) {
  xcb_connection_t* c = conn_->get();
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_record_id);
  if (!ext || !ext->present) return core::Err(std::string("the X server has no RECORD extension"));
  auto* version = xcb_record_query_version_reply(c, xcb_record_query_version(c, 1, 13), nullptr);
  if (!version) return core::Err(std::string("the X server's RECORD extension does not answer"));
  std::free(version);

  const xcb_record_context_t context = xcb_generate_id(c);
  xcb_record_range_t range{};
  range.device_events.first = XCB_KEY_PRESS;
  range.device_events.last = XCB_KEY_RELEASE;
  // Device events are the server's, whichever clients a context names; it has to name some,
  // and all of them, present and future, keep it alive as clients come and go.
  const xcb_record_client_spec_t clients = XCB_RECORD_CS_ALL_CLIENTS;
  auto created = xcb_record_create_context_checked(c, context, 0, 1, 1, &clients, &range);
  if (xcb_generic_error_t* err = xcb_request_check(c, created)) {
    std::free(err);
    return core::Err(std::string("the X server refused to record key events"));
  }
  auto data = Connection::open(display);
  if (!data) {
    xcb_record_free_context(c, context);
    xcb_flush(c);
    return core::Err(data.error());
  }
  xcb_connection_t* d = (*data)->get();
  const auto enabled = xcb_record_enable_context(d, context);
  // The first reply says the recording has begun: every key from here on is seen.
  xcb_generic_error_t* err = nullptr;
  auto* start = xcb_record_enable_context_reply(d, enabled, &err);
  const bool started = start && start->category == kRecordStartOfData;
  std::free(start);
  std::free(err);
  if (!started) {
    xcb_record_free_context(c, context);
    xcb_flush(c);
    return core::Err(std::string("the X server did not start recording key events"));
  }
  record_conn_ = std::move(*data);
  record_sequence_ = enabled.sequence;
  return {};
}

void KeyListener::follow_raw_keys() {
  xcb_connection_t* c = conn_->get();
  const xcb_query_extension_reply_t* xi = xcb_get_extension_data(c, &xcb_input_id);
  if (!xi || !xi->present) return;
  // 2.2: from 2.1 on the server sends raw events also while another client grabs the keyboard.
  auto* version = xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr);
  const bool xi2 = version && version->major_version >= 2;
  std::free(version);
  if (!xi2) return;
  struct {
    xcb_input_event_mask_t head;
    uint32_t bits;
  } mask{};
  mask.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
  mask.head.mask_len = 1;
  mask.bits = XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE;
  auto selected = xcb_input_xi_select_events_checked(c, conn_->root(), 1, &mask.head);
  if (xcb_generic_error_t* err = xcb_request_check(c, selected)) {
    std::free(err);
    return;
  }
  xi_opcode_ = xi->major_opcode;
}

void KeyListener::pass_on_recorded_keys() {
  // Any reply will do; it is dropped unread when it comes. The server writes it only after the
  // keys of the raw events read so far have been recorded: it makes a key's raw and core events
  // together, before it reads another request.
  xcb_connection_t* c = conn_->get();
  xcb_discard_reply(c, xcb_get_input_focus(c).sequence);
  xcb_flush(c);
}

KeyListener::KeyListener(std::unique_ptr<Connection> conn, uint32_t fn_keysym)
    : conn_(std::move(conn)), keymap_(std::make_unique<Keymap>()), register_(fn_keysym) {}

KeyListener::~KeyListener() = default;

bool KeyListener::load_keymap() {
  if (!keymap_->context) keymap_->context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!keymap_->context) return false;
  xkb_keymap* fresh = xkb_x11_keymap_new_from_device(keymap_->context, conn_->get(),
                                                     keyboard_device_, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!fresh) return false;
  if (keymap_->keymap) xkb_keymap_unref(keymap_->keymap);
  keymap_->keymap = fresh;
  return true;
}

void KeyListener::seed_held_modifiers() {
  xcb_connection_t* c = conn_->get();
  auto* reply = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr);
  if (!reply) return;
  for (uint32_t keycode = 8; keycode < 256; ++keycode)
    if (reply->keys[keycode / 8] & (1u << (keycode % 8)))
      register_.seed_held(keycode, keymap_->keysym(keycode));
  std::free(reply);
}

core::Status KeyListener::take_recorded(const Callback& callback) {
  xcb_connection_t* d = record_conn_->get();
  for (;;) {
    void* reply = nullptr;
    xcb_generic_error_t* err = nullptr;
    if (!xcb_poll_for_reply(d, record_sequence_, &reply, &err)) break;
    // An error, or the end of the replies: the context is gone.
    if (!reply) {
      std::free(err);
      return core::Err(std::string("the X server stopped recording key events"));
    }
    auto* r = static_cast<xcb_record_enable_context_reply_t*>(reply);
    for (const auto& t : recorded_key_transitions(
             r->category, xcb_record_enable_context_data(r),
             static_cast<size_t>(xcb_record_enable_context_data_length(r))))
      if (auto report = register_.on_key(t.keycode, keymap_->keysym(t.keycode), t.pressed))
        callback(*report);
    std::free(reply);
  }
  if (xcb_connection_has_error(d))
    return core::Err(std::string("the X display connection was lost"));
  return {};
}

core::Status KeyListener::run(const Callback& callback) {
  xcb_connection_t* c = conn_->get();
  const int record_fd = xcb_get_file_descriptor(record_conn_->get());
  while (!stopping_.load()) {
    // Keyboard map changes first: they came before the recorded keys read after them.
    bool raw_keys = false;
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
      const uint8_t type = ev->response_type & 0x7f;
      if (type == xkb_event_base_) {
        // All XKB events share one event code; the kind is in the second byte.
        if (ev->pad0 == XCB_XKB_NEW_KEYBOARD_NOTIFY || ev->pad0 == XCB_XKB_MAP_NOTIFY)
          load_keymap();
      } else if (type == XCB_GE_GENERIC && xi_opcode_ != 0 &&
                 reinterpret_cast<xcb_ge_generic_event_t*>(ev)->extension == xi_opcode_) {
        // Only raw key events are selected. Which key, and how, the recorded events say.
        raw_keys = true;
      }
      std::free(ev);
    }
    if (raw_keys) pass_on_recorded_keys();
    if (conn_->has_error()) return core::Err(std::string("the X display connection was lost"));
    if (auto status = take_recorded(callback); !status) return status;
    if (stopping_.load()) break;
    // Nothing else reads these connections, so nothing waits in XCB's queues meanwhile (the
    // dropped reply is taken off the control connection's socket by the next poll for events).
    conn_->wait_readable(record_fd, std::chrono::milliseconds(500));
  }
  return {};
}

void KeyListener::stop() {
  stopping_.store(true);
  conn_->wake();
}

}  // namespace tavlo::platform::x11
