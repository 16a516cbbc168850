// A window manager on a test display: openbox, which composites nothing, so windows are shown
// as the X server draws them. It runs as long as the object lives and is ready once it has
// announced itself on the root window (_NET_SUPPORTING_WM_CHECK). It reparents the windows it
// manages into frames of its own; XQuery finds them there.
#pragma once

#include <chrono>

#include "tests/integration/x11/x11_harness.h"
#include "tests/integration/x11/x11_query.h"
#include "tests/support/eventually.h"

namespace tavlo::test::x11 {

class WindowManager {
 public:
  explicit WindowManager(const Xvfb& x) {
    if (!child_.start({"openbox", "--sm-disable"}, x.env(), false)) return;
    XQuery xq(x.display());
    ready_ = xq.ok() && eventually([&] { return !xq.cardinals(xq.root(), "_NET_SUPPORTING_WM_CHECK").empty(); },
                                   std::chrono::seconds(30));
  }
  bool ready() const { return ready_; }

 private:
  Child child_;
  bool ready_ = false;
};

}  // namespace tavlo::test::x11
