// The overlay as the desktop shows it: the real `tavlo` on Xvfb, its overlay page in the
// WebKitGTK window. At rest the page asks for the resting dot and its margin; while the
// push-to-talk key is held the window grows to the listening pill at once, and after the
// dictation it comes back to the dot, its right edge kept in place. Geometry is read from X;
// the overlay window is kept as a screenshot in each state and language.
#include <gtest/gtest.h>

#include <string>

#include "tests/integration/x11_app/desktop_run.h"

namespace tavlo::test::x11 {
namespace {

// The resting dot (14 x 14) and the listening pill (250 x 44), each with 14 on every side.
constexpr int kRest = 42;
constexpr int kListeningWidth = 278, kListeningHeight = 72;

class OverlayOnX11 : public ::testing::TestWithParam<std::string> {};

void shoot_overlay(DesktopRun& run, xcb_window_t overlay, const std::string& name) {
  const fs::path artefacts = TAVLO_APP_ARTEFACTS;
  fs::create_directories(artefacts);
  EXPECT_EQ(run.x().run({"import", "-window", std::to_string(overlay), (artefacts / (name + ".png")).string()}), 0) << name;
}

TEST_P(OverlayOnX11, ThePillGrowsWhileTheKeyIsHeldAndShrinksAfterwards) {
  const std::string language = GetParam();
  DesktopRun run({.spoken = "hello from the overlay test", .session_bus = false,
                  .artefact_prefix = "overlay-" + language + "-", .language = language});
  ASSERT_NO_FATAL_FAILURE(run.start());
  xcb_window_t overlay = 0, hub = 0;
  ASSERT_NO_FATAL_FAILURE(run.expect_windows(overlay, hub));
  XQuery xq(run.x().display());
  ASSERT_TRUE(xq.ok());

  WindowState rest{};
  ASSERT_TRUE(eventually([&] {
    rest = xq.state(overlay);
    return rest.width == kRest && rest.height == kRest;
  }, 60s)) << "the page never reported the resting dot: the window is " << rest.width << "x" << rest.height;
  shoot_overlay(run, overlay, "overlay-" + language + "-1-rest");

  ASSERT_NO_FATAL_FAILURE(run.wait_until_ready_to_dictate());
  WindowState listening{};
  ASSERT_NO_FATAL_FAILURE(run.dictate(1500ms, [&] {
    EXPECT_TRUE(eventually([&] {
      listening = xq.state(overlay);
      return listening.width == kListeningWidth && listening.height == kListeningHeight;
    }, 10s)) << "while the key is held the window is " << listening.width << "x" << listening.height;
    shoot_overlay(run, overlay, "overlay-" + language + "-2-listening");
  }));
  // The core places the window again at each size: its right edge stays where it was.
  EXPECT_EQ(listening.x + listening.width, rest.x + rest.width);

  // The status after the dictation, then the dot again once the status has gone.
  bool status_seen = false;
  EXPECT_TRUE(eventually([&] {
    const auto s = xq.state(overlay);
    if (s.width != kRest && s.width != kListeningWidth && !status_seen) {
      status_seen = true;
      shoot_overlay(run, overlay, "overlay-" + language + "-3-status");
    }
    return status_seen && s.width == kRest && s.height == kRest;
  }, 120s)) << "the window did not come back to the resting dot";
  const auto after = xq.state(overlay);
  EXPECT_EQ(after.x + after.width, rest.x + rest.width);
}

INSTANTIATE_TEST_SUITE_P(Languages, OverlayOnX11, ::testing::Values("en", "es"),
                         [](const auto& info) { return info.param == "en" ? std::string("English") : std::string("Spanish"); });

}  // namespace
}  // namespace tavlo::test::x11
