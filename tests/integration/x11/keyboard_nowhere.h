// The places where a key gives no X client an event, as a test puts a display with no client
// window shown in them: the bare desktop clicked under openbox (window_manager.h), which leaves
// the manager's own window with the input focus; with no window manager (openbox would take the
// focus back to its own window), the input focus None, and PointerRoot with the pointer over
// the bare root window, which no client reads keys on.
#pragma once

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/x11/x11_harness.h"
#include "tests/integration/x11/x11_query.h"
#include "tests/support/eventually.h"

namespace tavlo::test::x11 {

enum class Nowhere { DesktopClicked, FocusNone, PointerRoot };
inline constexpr Nowhere kEveryNowhere[] = {Nowhere::DesktopClicked, Nowhere::FocusNone, Nowhere::PointerRoot};

// Whether the place has a window manager running: the test starts openbox first.
inline bool with_window_manager(Nowhere where) { return where == Nowhere::DesktopClicked; }

// Left Shift in the evdev numbering of Xvfb's keyboard.
inline constexpr uint8_t kShiftL = 50;

inline std::string to_string(Nowhere where) {
  switch (where) {
    case Nowhere::DesktopClicked: return "DesktopClicked";
    case Nowhere::FocusNone: return "FocusNone";
    case Nowhere::PointerRoot: return "PointerRoot";
  }
  return "?";
}

// Puts the display there and waits until its input focus says so: empty, or what went wrong.
// Left Shift is pressed and released through XTEST first (see below).
inline std::string put_keyboard_nowhere(const Xvfb& x, Nowhere where) {
  XQuery xq(x.display());
  if (!xq.ok()) return "no connection to " + x.display();
  const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> conn(
      xcb_connect(x.display().c_str(), nullptr), xcb_disconnect);
  xcb_connection_t* c = conn.get();
  // The server tells of a new keyboard when keys come from another device than the last ones
  // (XTEST's after its own), and the key tap then reads the keyboard map anew: the replies carry
  // the recorded key along. A user's keys come from the keyboard that typed last; so do the
  // test's, once XTEST has pressed a key.
  for (const uint8_t type : {XCB_KEY_PRESS, XCB_KEY_RELEASE})
    xcb_test_fake_input(c, type, kShiftL, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  const auto wm_window = xq.cardinals(xq.root(), "_NET_SUPPORTING_WM_CHECK");
  if (wm_window.size() != (with_window_manager(where) ? 1u : 0u))
    return with_window_manager(where) ? "no window manager" : "a window manager runs";
  std::vector<std::string> pointer = {"xdotool", "mousemove", "700", "500"};
  if (where == Nowhere::DesktopClicked) pointer.insert(pointer.end(), {"click", "1"});
  if (x.run(pointer) != 0) return "xdotool failed";
  if (xq.under_pointer() != 0) return "a window is under the pointer";

  // The click leaves the focus with the manager; the others are set.
  const xcb_window_t focus = where == Nowhere::DesktopClicked ? wm_window[0]
                             : where == Nowhere::FocusNone    ? xcb_window_t{XCB_NONE}
                                                              : xcb_window_t{XCB_INPUT_FOCUS_POINTER_ROOT};
  if (where != Nowhere::DesktopClicked) {
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_NONE, focus, XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }
  if (!eventually([&] { return xq.focus() == focus; }, std::chrono::seconds(10)))
    return "the input focus is " + std::to_string(xq.focus()) + ", not " + std::to_string(focus);
  // For a moment after this, openbox answers the click and the key tap reads the keyboard map,
  // and the server hands out what it recorded along with all that. A user's key comes later,
  // when nothing else on the display writes: so does the test's.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return "";
}

inline void PrintTo(Nowhere where, std::ostream* out) { *out << to_string(where); }

}  // namespace tavlo::test::x11
