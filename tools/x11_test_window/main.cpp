// tavlo-x11-test-window: a small X client with one text field, the target of the X11 tests.
//
// It maps a window, gives it the input focus and, since test displays run no window manager,
// names itself the active window on the root (_NET_ACTIVE_WINDOW). It understands Control+V
// (paste the CLIPBOARD's text), Control+C (copy the selection), Control+Z (undo), BackSpace,
// Return and printable keys, and reports on standard output, one line each:
//   ready <window>                    once it is mapped and focused
//   key <keysym name> <modifier mask> every key press
//   field "<text>"                    the field after every change
//   pasted "<text>" | paste-none      the outcome of Control+V
//   copied "<text>" | copy-nothing    the outcome of Control+C
// Commands on standard input, one a line:
//   set <text>           replace the field (nothing selected)
//   select <from> <to>   select bytes [from, to) of the field
//   own-text <text>      take the CLIPBOARD with a text
//   own-image            take the CLIPBOARD with a tiny PNG and no text
//   focus                focus the window and name it active again
//   quit
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// The display connection, its chosen screen and the one test window, set once in main and used by
// every handler.
xcb_connection_t* conn;
xcb_screen_t* screen;
xcb_window_t window;

// The field's state: UTF-8 text and a selection [sel_from, sel_to) counted in bytes. Each edit
// pushes a copy onto undo_stack first, so Control+Z restores the text and the selection together.
struct Field {
  std::string text;
  size_t sel_from = 0, sel_to = 0;  // empty when equal; the caret is at the end of the text
};
Field field;
std::vector<Field> undo_stack;

// What serve offers while this window owns the CLIPBOARD; None before any own command and after a
// SelectionClear.
enum class ClipKind { None, Text, Image };
ClipKind clip_kind = ClipKind::None;
std::string clip_text;

// Keyboard map and state read from the server's core keyboard, used only to turn key codes into
// keysyms and UTF-8.
xkb_context* xkb_ctx;
xkb_keymap* keymap;
xkb_state* kstate;
int32_t keyboard_device;

// Interns a name with a server round trip on each call; a failed reply gives XCB_NONE.
xcb_atom_t atom(const char* name) {
  auto* r = xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, std::strlen(name), name), nullptr);
  xcb_atom_t a = r ? r->atom : XCB_NONE;
  std::free(r);
  return a;
}

// Backslash and quote are escaped, a newline becomes \n and other bytes below 0x20 become \xHH;
// bytes 0x7f and above pass through as they are.
std::string quote(const std::string& s) {
  std::string out = "\"";
  for (unsigned char ch : s) {
    if (ch == '\\' || ch == '"') {
      out += '\\';
      out += static_cast<char>(ch);
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", ch);
      out += buf;
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out + "\"";
}

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void report_field() { say("field " + quote(field.text)); }

// A selection is replaced, or for BackSpace only removed; without one, BackSpace drops the last
// UTF-8 character and text is appended at the end. For "ab€", BackSpace starts at the last byte,
// steps back over two continuation bytes and erases all three bytes of €.
void edit(const std::string& insert, bool backspace) {
  undo_stack.push_back(field);
  if (field.sel_from != field.sel_to) {
    field.text.erase(field.sel_from, field.sel_to - field.sel_from);
  } else if (backspace && !field.text.empty()) {
    size_t at = field.text.size() - 1;
    while (at > 0 && (static_cast<unsigned char>(field.text[at]) & 0xC0) == 0x80) --at;
    field.text.erase(at);
  }
  // sel_from and sel_to still hold the old selection here, so inserted text lands where the erased
  // selection began.
  if (!backspace && field.sel_from != field.sel_to)
    field.text.insert(field.sel_from, insert);
  else if (!backspace)
    field.text += insert;
  field.sel_from = field.sel_to = 0;
  report_field();
}

// Sets the input focus directly and writes _NET_ACTIVE_WINDOW on the root, so a client asking
// which window is active finds this one.
void focus_self() {
  xcb_set_input_focus(conn, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
  xcb_change_property(conn, XCB_PROP_MODE_REPLACE, screen->root, atom("_NET_ACTIVE_WINDOW"),
                      XCB_ATOM_WINDOW, 32, 1, &window);
  xcb_flush(conn);
}

// Stores what serve will hand out and claims CLIPBOARD; the previous owner receives a
// SelectionClear.
void own_clipboard(ClipKind kind, std::string text) {
  clip_kind = kind;
  clip_text = std::move(text);
  xcb_set_selection_owner(conn, window, atom("CLIPBOARD"), XCB_CURRENT_TIME);
  xcb_flush(conn);
}

// The smallest valid PNG (1x1, grey).
const unsigned char kPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0x3a,
    0x7e, 0x9b, 0x55, 0x00, 0x00, 0x00, 0x0a, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x60,
    0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0xe5, 0x27, 0xde, 0xfc, 0x00, 0x00, 0x00, 0x00, 0x49,
    0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Answers a request for the CLIPBOARD by writing the data into the requestor's property and
// sending SelectionNotify naming it, or naming None when the target isn't offered, which the
// requestor takes as a refusal.
void serve(const xcb_selection_request_event_t* req) {
  const xcb_atom_t targets = atom("TARGETS"), utf8 = atom("UTF8_STRING"), png = atom("image/png");
  // A request whose property is None uses the target atom as the property.
  const xcb_atom_t prop = req->property == XCB_NONE ? req->target : req->property;
  bool ok = false;
  // TARGETS lists itself plus UTF8_STRING and STRING for text, or image/png for the image; it is
  // refused when nothing is owned.
  if (req->target == targets && clip_kind != ClipKind::None) {
    std::vector<xcb_atom_t> list{targets};
    if (clip_kind == ClipKind::Text) list.insert(list.end(), {utf8, XCB_ATOM_STRING});
    if (clip_kind == ClipKind::Image) list.push_back(png);
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, req->requestor, prop, XCB_ATOM_ATOM, 32,
                        list.size(), list.data());
    ok = true;
  } else if (clip_kind == ClipKind::Text && (req->target == utf8 || req->target == XCB_ATOM_STRING)) {
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, req->requestor, prop, req->target, 8,
                        clip_text.size(), clip_text.data());
    ok = true;
  } else if (clip_kind == ClipKind::Image && req->target == png) {
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, req->requestor, prop, png, 8, sizeof kPng,
                        kPng);
    ok = true;
  }
  xcb_selection_notify_event_t n{};
  n.response_type = XCB_SELECTION_NOTIFY;
  n.time = req->time;
  n.requestor = req->requestor;
  n.selection = req->selection;
  n.target = req->target;
  n.property = ok ? prop : XCB_NONE;
  // Sent with no event mask and propagation off, so it goes to the requestor window directly.
  xcb_send_event(conn, 0, req->requestor, 0, reinterpret_cast<const char*>(&n));
  xcb_flush(conn);
}

// Reports every key press before acting on it. Control+V only starts a conversion; the paste
// finishes in on_selection_notify once the owner answers.
void on_key(const xcb_key_press_event_t* ev) {
  // The low byte of the core state holds the modifiers and bits 13 and 14 the keyboard group.
  // Feeding both to xkb makes the keysym follow the current layout.
  xkb_state_update_mask(kstate, ev->state & 0xff, 0, 0, 0, 0, (ev->state >> 13) & 3);
  const xkb_keysym_t sym = xkb_state_key_get_one_sym(kstate, ev->detail);
  char name[64];
  xkb_keysym_get_name(sym, name, sizeof name);
  say(std::string("key ") + name + " " + std::to_string(ev->state & 0xff));
  const bool control = ev->state & XCB_MOD_MASK_CONTROL;
  // Lowered so that Control+Shift+V acts like Control+V, and likewise for C and Z.
  const xkb_keysym_t lower = xkb_keysym_to_lower(sym);
  if (control && lower == XKB_KEY_v) {
    // Asks the owner to convert to UTF8_STRING into this window's TEST_PASTE property; an
    // image-only owner refuses, which ends in paste-none.
    xcb_convert_selection(conn, window, atom("CLIPBOARD"), atom("UTF8_STRING"),
                          atom("TEST_PASTE"), ev->time);
    xcb_flush(conn);
  } else if (control && lower == XKB_KEY_c) {
    if (field.sel_from == field.sel_to) {
      say("copy-nothing");
    } else {
      std::string sel = field.text.substr(field.sel_from, field.sel_to - field.sel_from);
      say("copied " + quote(sel));
      own_clipboard(ClipKind::Text, sel);
    }
  } else if (control && lower == XKB_KEY_z) {
    // With an empty stack, undo still answers "undo" and reports the unchanged field.
    if (!undo_stack.empty()) {
      field = undo_stack.back();
      undo_stack.pop_back();
    }
    say("undo");
    report_field();
  } else if (sym == XKB_KEY_BackSpace) {
    edit("", true);
  } else if (sym == XKB_KEY_Return || sym == XKB_KEY_KP_Enter) {
    edit("\n", false);
  } else if (!control) {
    char utf8[16];
    const int n = xkb_state_key_get_utf8(kstate, ev->detail, utf8, sizeof utf8);
    if (n > 0 && static_cast<unsigned char>(utf8[0]) >= 0x20) edit(std::string(utf8, n), false);
  }
}

// None as the property means the owner refused or there was no owner. Otherwise the property is
// read whole (up to 2^24 32-bit units) and deleted. Its bytes go in like typed text, as one
// undoable edit even when empty.
void on_selection_notify(const xcb_selection_notify_event_t* ev) {
  if (ev->property == XCB_NONE) {
    say("paste-none");
    return;
  }
  auto* r = xcb_get_property_reply(
      conn, xcb_get_property(conn, 1, window, ev->property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 24),
      nullptr);
  std::string text;
  if (r) {
    text.assign(static_cast<const char*>(xcb_get_property_value(r)),
                xcb_get_property_value_length(r));
    std::free(r);
  }
  say("pasted " + quote(text));
  edit(text, false);
}

// Only the first space splits command from argument, so set and own-text keep later spaces in
// their text. Unknown commands get no answer.
void on_command(const std::string& line) {
  const size_t sp = line.find(' ');
  const std::string cmd = line.substr(0, sp);
  const std::string arg = sp == std::string::npos ? "" : line.substr(sp + 1);
  if (cmd == "set") {
    // set is not undoable; clearing the history keeps undo from returning to older text.
    field = Field{arg, 0, 0};
    undo_stack.clear();
    report_field();
  } else if (cmd == "select") {
    size_t from = 0, to = 0;
    // A malformed or out-of-range select keeps the previous selection, and the answer shows
    // whatever is selected afterwards.
    if (std::sscanf(arg.c_str(), "%zu %zu", &from, &to) == 2 && from <= to &&
        to <= field.text.size()) {
      field.sel_from = from;
      field.sel_to = to;
    }
    say("selected " + quote(field.text.substr(field.sel_from, field.sel_to - field.sel_from)));
  } else if (cmd == "own-text") {
    own_clipboard(ClipKind::Text, arg);
    say("owning-text");
  } else if (cmd == "own-image") {
    own_clipboard(ClipKind::Image, "");
    say("owning-image");
  } else if (cmd == "focus") {
    focus_self();
    say("focused");
  } else if (cmd == "quit") {
    std::exit(0);
  }
}

}  // namespace

int main() {
  int screen_number = 0;
  conn = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(conn)) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  // Steps to the screen number that the display name chose.
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
  for (int i = 0; i < screen_number; ++i) xcb_screen_next(&it);
  screen = it.data;

  // The XKB extension has to be set up on the connection before the keymap can be read from the
  // device.
  xkb_x11_setup_xkb_extension(conn, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                              XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr,
                              nullptr);
  xkb_ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  keyboard_device = xkb_x11_get_core_keyboard_device_id(conn);
  keymap = xkb_x11_keymap_new_from_device(xkb_ctx, conn, keyboard_device,
                                          XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) {
    std::fprintf(stderr, "cannot read the keyboard map\n");
    return 1;
  }
  kstate = xkb_state_new(keymap);

  window = xcb_generate_id(conn);
  // White background, plus events for key presses, structure changes (which bring MapNotify),
  // exposure and property changes.
  const uint32_t values[] = {screen->white_pixel,
                             XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                 XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_PROPERTY_CHANGE};
  xcb_create_window(conn, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 400, 120, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  // WM_CLASS holds instance and class, each ending in NUL; sizeof counts the final NUL as well.
  const char wm_class[] = "tavlo-x11-test-window\0TavloTestWindow";
  xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      sizeof wm_class, wm_class);
  const uint32_t pid = static_cast<uint32_t>(getpid());
  xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"),
                      XCB_ATOM_CARDINAL, 32, 1, &pid);
  xcb_map_window(conn, window);
  xcb_flush(conn);

  std::string input;
  bool announced = false;
  for (;;) {
    // Waits at most 50 ms on the X connection and standard input, then drains events every time,
    // since xcb may already hold queued events that poll cannot see.
    pollfd fds[2] = {{xcb_get_file_descriptor(conn), POLLIN, 0}, {0, POLLIN, 0}};
    ::poll(fds, 2, 50);
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char buf[4096];
      const ssize_t n = ::read(0, buf, sizeof buf);
      if (n <= 0) return 0;  // the test is gone
      input.append(buf, static_cast<size_t>(n));
      // Commands run only once a whole line has arrived; a partial line waits in input for the
      // next read.
      for (size_t nl; (nl = input.find('\n')) != std::string::npos;) {
        on_command(input.substr(0, nl));
        input.erase(0, nl + 1);
      }
    }
    while (xcb_generic_event_t* ev = xcb_poll_for_event(conn)) {
      // Masking off the high bit treats events delivered through SendEvent like real ones.
      switch (ev->response_type & 0x7f) {
        case XCB_MAP_NOTIFY:
          // The focus is taken again on every map, not only the first.
          focus_self();
          if (!announced) {
            announced = true;
            // A round trip: by the time the reply arrives, the server has handled the focus and
            // property requests, so a test that reads ready finds the window focused.
            std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
            say("ready " + std::to_string(window));
          }
          break;
        case XCB_KEY_PRESS: on_key(reinterpret_cast<xcb_key_press_event_t*>(ev)); break;
        case XCB_SELECTION_NOTIFY:
          on_selection_notify(reinterpret_cast<xcb_selection_notify_event_t*>(ev));
          break;
        case XCB_SELECTION_REQUEST:
          serve(reinterpret_cast<xcb_selection_request_event_t*>(ev));
          break;
        // Another client took the CLIPBOARD, so nothing is offered any more.
        case XCB_SELECTION_CLEAR: clip_kind = ClipKind::None; break;
        default: break;
      }
      std::free(ev);
    }
    // A broken connection ends the program with status 1.
    if (xcb_connection_has_error(conn)) return 1;
  }
}
