// The overlay as the desktop shows it: the real `tavlo` on Xvfb, its overlay page in the
// WebKitGTK window. At rest the page asks for the resting dot and its margin; while the
// push-to-talk key is held the window grows to the listening pill at once, and after the
// dictation it comes back to the dot, its right edge kept in place. A typed command's pull-up
// list grows the window to the height its rows count. Geometry is read from X; the overlay
// window is kept as a screenshot in each state and language.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json/json.h"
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

// The pull-up list in the WebKitGTK window: four tasks and ten dictations of one to three
// lines, written before the start, each list at the height its rows count (with the margin),
// kept as screenshots to be looked at for a cut row or a scroll bar.
TEST_P(OverlayOnX11, ThePullUpListGrowsToItsRows) {
  const std::string language = GetParam();
  DesktopRun run({.spoken = "not spoken in this test", .session_bus = false,
                  .artefact_prefix = "overlay-" + language + "-", .language = language});
  // Without a keyring the stores stay plain files, which the core reads as they are.
  const std::vector<std::string> texts = {
      "Call the plumber about the kitchen sink", "Buy oat milk",
      "The meeting moved to Thursday at three, so the slides need to be ready by Wednesday evening",
      "Lunch with Ana", "First line\nsecond line\nthird line", "Pick up the dry cleaning", "Send the invoice",
      "Book the dentist", "Water the plants", "Renew the passport"};
  core::json::Json sessions = core::json::Json::array();
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  for (size_t i = 0; i < texts.size(); ++i)
    sessions.push_back(core::json::Json{{"ts_unix", now - 3600 * static_cast<long long>(i + 1)}, {"words", 3}, {"duration_ms", 1500},
                                        {"chars", texts[i].size()}, {"text", texts[i]}, {"app", nullptr}, {"tag", nullptr},
                                        {"transform", nullptr}, {"clip", false}, {"cloud_instruction", nullptr}});
  core::json::Json tasks = core::json::Json::array();
  for (const char* task : {"Call the bank", "Pay the rent", "Water the plants on the balcony", "Buy stamps"})
    tasks.push_back(core::json::Json{{"id", tasks.size() + 1}, {"text", task}, {"done", false}, {"created_ts", now}});
  fs::create_directories(run.data_dir());
  std::ofstream(run.data_dir() / "stats.json") << core::json::compact(core::json::Json{{"sessions", sessions}});
  std::ofstream(run.data_dir() / "todos.json") << core::json::compact(core::json::Json{{"items", tasks}});
  ASSERT_NO_FATAL_FAILURE(run.start());
  xcb_window_t overlay = 0, hub = 0;
  ASSERT_NO_FATAL_FAILURE(run.expect_windows(overlay, hub));
  XQuery xq(run.x().display());
  ASSERT_TRUE(xq.ok());
  ASSERT_TRUE(eventually([&] { return xq.state(overlay).width == kRest; }, 60s)) << "the overlay page never came up";

  // 2 + 36 + 17 + 29 + 12 around the rows; four task rows of 21 with three gaps of 4.
  ASSERT_NO_FATAL_FAILURE(run.type_command(language == "en" ? "kobu open tasks" : "kobu tareas"));
  WindowState shown{};
  EXPECT_TRUE(eventually([&] {
    shown = xq.state(overlay);
    return shown.width == 488 && shown.height == 96 + 4 * 21 + 3 * 4 + 28;
  }, 30s)) << "the tasks list is " << shown.width << "x" << shown.height;
  std::this_thread::sleep_for(1s);  // the surface's own growth, 420 ms
  shoot_overlay(run, overlay, "overlay-" + language + "-4-tasks");
  ASSERT_EQ(run.x().run({"xdotool", "key", "Escape"}), 0);
  ASSERT_TRUE(eventually([&] { return xq.state(overlay).width == kRest; }, 30s));

  // Eight rows as high as their copy buttons, two of three lines, nine gaps.
  ASSERT_NO_FATAL_FAILURE(run.type_command(language == "en" ? "kobu history" : "kobu historial"));
  EXPECT_TRUE(eventually([&] {
    shown = xq.state(overlay);
    return shown.width == 488 && shown.height == 96 + 8 * 24 + 2 * 63 + 9 * 4 + 28;
  }, 30s)) << "the history list is " << shown.width << "x" << shown.height;
  std::this_thread::sleep_for(1s);
  shoot_overlay(run, overlay, "overlay-" + language + "-5-history");
}

INSTANTIATE_TEST_SUITE_P(Languages, OverlayOnX11, ::testing::Values("en", "es"),
                         [](const auto& info) { return info.param == "en" ? std::string("English") : std::string("Spanish"); });

}  // namespace
}  // namespace tavlo::test::x11
