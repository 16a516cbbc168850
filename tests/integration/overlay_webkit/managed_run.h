// The real `tavlo` on its private X server under a window manager that composites nothing
// (openbox): started, its overlay and hub found, and a query connection to read the windows.
#pragma once

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/integration/x11/window_manager.h"
#include "tests/integration/x11/x11_query.h"
#include "tests/integration/x11_app/desktop_run.h"

namespace tavlo::test::x11 {

// The window the window manager names active; 0 when none.
inline xcb_window_t active_window(XQuery& xq) {
  const auto a = xq.cardinals(xq.root(), "_NET_ACTIVE_WINDOW");
  return a.empty() ? 0 : a[0];
}

// The visible top-level window titled `title` (a chooser, for one), or 0.
inline xcb_window_t shown_titled(XQuery& xq, const std::string& title) {
  const auto shown = xq.shown_titled(title);
  return shown.empty() ? 0 : shown[0];
}

// Whether `window` is `top` or lies inside it.
inline bool lies_in(XQuery& xq, xcb_window_t top, xcb_window_t window) {
  if (top == window) return true;
  for (xcb_window_t child : xq.children(top))
    if (lies_in(xq, child, window)) return true;
  return false;
}

class ManagedRun {
 public:
  explicit ManagedRun(DesktopRun::Options options) : run_(std::move(options)), wm_(run_.x()) {}

  // Fails the test when the X server, the window manager or the application's windows do not
  // come up.
  void start() {
    ASSERT_TRUE(run_.x().ok()) << run_.x().error();
    ASSERT_TRUE(wm_.ready()) << "openbox did not start";
    ASSERT_NO_FATAL_FAILURE(run_.start());
    ASSERT_NO_FATAL_FAILURE(run_.expect_windows(overlay_, hub_));
    ASSERT_TRUE(xq_.ok());
  }

  DesktopRun& run() { return run_; }
  XQuery& xq() { return xq_; }
  xcb_window_t overlay() const { return overlay_; }
  xcb_window_t hub() const { return hub_; }
  xcb_window_t active() { return active_window(xq_); }

  // Opens the quick entry with a double tap of the left Super key, until the overlay is as
  // wide as a card (`card_width`) and has the keyboard. The key tap listens a moment after it
  // says it is there, so a double tap that went unseen is made again.
  void open_quick_entry(int card_width) {
    ASSERT_TRUE(eventually([&] { return run_.said("creating global Fn tap"); }, 60s));
    bool opened = false;
    for (int attempt = 0; attempt < 5 && !opened; ++attempt) {
      ASSERT_EQ(run_.x().run({"xdotool", "key", "Super_L", "Super_L"}), 0);
      opened = eventually([&] { return xq_.state(overlay_).width == card_width; }, 5s);
    }
    ASSERT_TRUE(opened) << "the quick entry did not open";
    ASSERT_TRUE(eventually([&] { return active() == overlay_; })) << "the quick entry did not take the focus";
  }

  // Moves the pointer to (x, y) of `window` and clicks there once the X server finds `window`
  // under it: the overlay's shape follows what its page paints, and a click where it has not
  // caught up would reach the window below. False when it never does.
  bool click(xcb_window_t window, int x, int y) {
    if (run_.x().run({"xdotool", "mousemove", "--window", std::to_string(window), std::to_string(x), std::to_string(y)}) != 0)
      return false;
    if (!eventually([&] { return lies_in(xq_, xq_.under_pointer(), window); }, 10s)) return false;
    return run_.x().run({"xdotool", "click", "1"}) == 0;
  }

  // Presses `keys` one after another, as xdotool names them.
  int key(const std::vector<std::string>& keys) {
    std::vector<std::string> argv{"xdotool", "key", "--delay", "80"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    return run_.x().run(argv);
  }

 private:
  DesktopRun run_;
  WindowManager wm_;
  XQuery xq_{run_.x().display()};
  xcb_window_t overlay_ = 0, hub_ = 0;
};

}  // namespace tavlo::test::x11
