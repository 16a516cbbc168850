// The real `tavlo` on its private X server under a window manager that composites nothing
// (openbox): started, its overlay and hub found, and a query connection to read the windows.
#pragma once

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <utility>

#include "tests/integration/x11/window_manager.h"
#include "tests/integration/x11/x11_query.h"
#include "tests/integration/x11_app/desktop_run.h"

namespace tavlo::test::x11 {

// The window the window manager names active; 0 when none.
inline xcb_window_t active_window(XQuery& xq) {
  const auto a = xq.cardinals(xq.root(), "_NET_ACTIVE_WINDOW");
  return a.empty() ? 0 : a[0];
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

 private:
  DesktopRun run_;
  WindowManager wm_;
  XQuery xq_{run_.x().display()};
  xcb_window_t overlay_ = 0, hub_ = 0;
};

}  // namespace tavlo::test::x11
