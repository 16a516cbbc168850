// The overlay on a desktop whose window manager composites nothing (openbox on Xvfb), over the
// hub of the real `tavlo`: around the resting dot and around a card the screen shows the hub,
// not the overlay's transparent pixels in black; when the card closes, the hub is drawn again
// where it stood; and once a compositing manager announces itself the overlay is left
// unshaped, as it was before, until it goes again. Read from the screen's pixels; screenshots
// of each state are kept in this folder's build folder, artefacts/.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/overlay_webkit/managed_run.h"

namespace tavlo::test::x11 {
namespace {

// The hub's dark page colour, as X reads it, around the place the test moves the hub to.
constexpr uint32_t kHubPage = 0x1E1E1E;
// The overlay's surface keeps this far from each edge of its window; a card's corners are
// this round, a pill's are half its height.
constexpr int kMargin = 14;
constexpr int kCardRadius = 28;
// The window of the resting dot, and the width of a card's.
constexpr int kRest = 42;
constexpr int kCardWidth = 488;

// What a compositing manager announces: the screen's _NET_WM_CM_S0 selection, owned for as long
// as this lives. Nothing is composited; GTK takes the screen for composited all the same.
class CompositorAnnounced {
 public:
  explicit CompositorAnnounced(const std::string& display) : conn_(xcb_connect(display.c_str(), nullptr)) {
    if (xcb_connection_has_error(conn_)) return;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    const xcb_window_t owner = xcb_generate_id(conn_);
    xcb_create_window(conn_, 0, owner, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0,
                      nullptr);
    const char name[] = "_NET_WM_CM_S0";
    auto* atom = xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, sizeof name - 1, name), nullptr);
    if (!atom) return;
    xcb_set_selection_owner(conn_, owner, atom->atom, XCB_CURRENT_TIME);
    auto* got = xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, atom->atom), nullptr);
    owned_ = got && got->owner == owner;
    free(got);
    free(atom);
  }
  // The selection goes with the connection.
  ~CompositorAnnounced() { xcb_disconnect(conn_); }
  bool owned() const { return owned_; }

 private:
  xcb_connection_t* conn_;
  bool owned_ = false;
};

// Whether a point of a `width` x `height` overlay window lies clearly outside its surface (by
// more than the two pixels its edges are smoothed over): inset by kMargin, corners of `radius`.
bool outside_surface(int x, int y, int width, int height, int radius) {
  const double cx = std::clamp<double>(x + 0.5, kMargin + radius, width - kMargin - radius);
  const double cy = std::clamp<double>(y + 0.5, kMargin + radius, height - kMargin - radius);
  return std::hypot(x + 0.5 - cx, y + 0.5 - cy) > radius + 2;
}

// What the screen showed before, where the overlay window now lies: the colour at a point.
using Expected = std::function<uint32_t(int x, int y)>;

// The points of the overlay window outside its surface that do not show what `expected` says
// lies below, as "x,y=colour" for the first few, and how many there are; empty when every one
// does. The middle of the surface must show something else than what lies below (it is drawn
// at all).
std::string not_what_lies_below(XQuery& xq, const WindowState& w, int radius, const Expected& expected) {
  const auto px = xq.pixels(w.x, w.y, w.width, w.height);
  if (px.size() != static_cast<size_t>(w.width) * static_cast<size_t>(w.height)) return "the screen could not be read";
  std::ostringstream out;
  int wrong = 0;
  for (int y = 0; y < w.height; ++y)
    for (int x = 0; x < w.width; ++x) {
      const uint32_t v = px[static_cast<size_t>(y) * w.width + x];
      if (!outside_surface(x, y, w.width, w.height, radius) || v == expected(w.x + x, w.y + y)) continue;
      if (++wrong <= 4) out << x << "," << y << "=" << std::hex << v << std::dec << " ";
    }
  if (px[static_cast<size_t>(w.height / 2) * w.width + w.width / 2] == expected(w.x + w.width / 2, w.y + w.height / 2))
    out << "no surface in the middle ";
  if (wrong > 0) out << "(" << wrong << " points outside the surface are not what lies below)";
  return out.str();
}

// Around the resting dot the hub shows its page colour.
const Expected kHubAround = [](int, int) { return kHubPage; };

TEST(OverlayWithoutCompositor, ShowsTheHubAroundItsSurfaceAndLeavesNothingBehind) {
  ManagedRun managed({.spoken = "unused", .session_bus = false, .artefact_prefix = "no-compositor-", .language = "en"});
  ASSERT_NO_FATAL_FAILURE(managed.start());
  DesktopRun& run = managed.run();
  XQuery& xq = managed.xq();
  const xcb_window_t overlay = managed.overlay(), hub = managed.hub();

  // The hub under the overlay's corner, in front of the test's own window.
  const std::string hub_id = std::to_string(hub);
  ASSERT_EQ(run.x().run({"xdotool", "windowmove", hub_id, "100", "120"}), 0);
  ASSERT_EQ(run.x().run({"xdotool", "windowactivate", hub_id}), 0);
  WindowState rest{};
  ASSERT_TRUE(eventually([&] {
    const WindowState h = xq.state(hub);
    rest = xq.state(overlay);
    return h.viewable && h.x >= 100 && h.y >= 120 && rest.width == kRest && rest.height == kRest &&
           xq.pixel(rest.x - 30, rest.y + kRest / 2) == kHubPage;
  }, 60s)) << "the hub's page never showed beside the resting dot";

  // The resting dot: the hub all around it, inside the window's square.
  std::string wrong;
  EXPECT_TRUE(eventually([&] { return (wrong = not_what_lies_below(xq, xq.state(overlay), 7, kHubAround)).empty(); }, 30s))
      << "around the resting dot: " << wrong;
  run.screenshot("1-rest");

  // The quick entry, opened by a double tap of the left Super key; the key tap listens a
  // moment after it says it is there, so a double tap that went unseen is made again.
  ASSERT_TRUE(eventually([&] { return run.said("creating global Fn tap"); }, 60s));
  const int region_x = 400, region_y = 400, region_w = 624, region_h = 368;
  // The hub's page as it stays: on a slow machine the window shows its empty background for
  // seconds before the page has painted, and a frame of that is not what the hub shows later.
  // So the page must have painted (a good share of the region is neither the page's background
  // nor the screen's black) and look the same a second later.
  std::vector<uint32_t> before;
  ASSERT_TRUE(eventually([&] {
    const auto first = xq.pixels(region_x, region_y, region_w, region_h);
    std::this_thread::sleep_for(1s);
    before = xq.pixels(region_x, region_y, region_w, region_h);
    const auto painted = std::count_if(before.begin(), before.end(),
                                       [](uint32_t px) { return px != kHubPage && px != 0x000000u; });
    return !before.empty() && before == first && painted * 50 > static_cast<std::ptrdiff_t>(before.size());
  }, 90s)) << "the hub's page did not paint and settle";
  WindowState card{};
  bool opened = false;
  for (int attempt = 0; attempt < 5 && !opened; ++attempt) {
    ASSERT_EQ(run.x().run({"xdotool", "key", "Super_L", "Super_L"}), 0);
    opened = eventually([&] { return xq.state(overlay).width == kCardWidth; }, 5s);
  }
  ASSERT_TRUE(opened) << "the quick entry did not open";
  // Its size once the card has settled: the same twice in a row, a moment apart.
  ASSERT_TRUE(eventually([&] {
    const WindowState a = xq.state(overlay);
    std::this_thread::sleep_for(500ms);
    card = xq.state(overlay);
    return a.width == card.width && a.height == card.height && a.x == card.x && a.y == card.y;
  }));
  ASSERT_GE(card.x, region_x);
  ASSERT_GE(card.y, region_y);
  ASSERT_LE(card.x + card.width, region_x + region_w);
  ASSERT_LE(card.y + card.height, region_y + region_h);
  // The hub as it showed before, where the resting dot's square showed its page colour.
  const WindowState dot = rest;
  const Expected hub_before = [&](int x, int y) {
    if (x >= dot.x && x < dot.x + dot.width && y >= dot.y && y < dot.y + dot.height) return kHubPage;
    return before[static_cast<size_t>(y - region_y) * region_w + static_cast<size_t>(x - region_x)];
  };
  EXPECT_TRUE(eventually([&] { return (wrong = not_what_lies_below(xq, xq.state(overlay), kCardRadius, hub_before)).empty(); },
                         30s))
      << "around the card: " << wrong;
  run.screenshot("2-card");

  // Closed again: where the card stood, the hub shows what it showed before the card opened
  // (the resting dot's own square aside).
  ASSERT_EQ(run.x().run({"xdotool", "key", "Super_L", "Super_L"}), 0);
  ASSERT_TRUE(eventually([&] {
    rest = xq.state(overlay);
    return rest.width == kRest && rest.height == kRest;
  }, 30s)) << "the window did not come back to the resting dot";
  std::string left_behind;
  EXPECT_TRUE(eventually([&] {
    const auto after = xq.pixels(region_x, region_y, region_w, region_h);
    if (after.size() != before.size()) return false;
    std::ostringstream out;
    int wrong_points = 0;
    for (int y = card.y; y < card.y + card.height; ++y)
      for (int x = card.x; x < card.x + card.width; ++x) {
        if (x >= rest.x && x < rest.x + rest.width && y >= rest.y && y < rest.y + rest.height) continue;
        const size_t i = static_cast<size_t>(y - region_y) * region_w + static_cast<size_t>(x - region_x);
        if (after[i] == before[i]) continue;
        if (++wrong_points <= 4) out << x << "," << y << "=" << std::hex << after[i] << std::dec << " ";
      }
    if (wrong_points > 0) out << "(" << wrong_points << " points)";
    left_behind = out.str();
    return wrong_points == 0;
  }, 30s)) << "where the card stood the hub shows " << left_behind;
  EXPECT_TRUE(eventually([&] { return (wrong = not_what_lies_below(xq, xq.state(overlay), 7, kHubAround)).empty(); }, 30s))
      << "around the resting dot after the card: " << wrong;
  run.screenshot("3-closed");

  // A compositing manager announced: the window keeps no shape, its transparent corners are
  // its own again (black here, where nothing composites them); gone again: shaped again.
  {
    CompositorAnnounced compositor(run.x().display());
    ASSERT_TRUE(compositor.owned());
    EXPECT_TRUE(eventually([&] { return xq.pixel(rest.x + 2, rest.y + 2) == 0x000000u; }, 30s))
        << "the overlay kept its shape under a compositing manager";
    run.screenshot("4-compositor-announced");
  }
  EXPECT_TRUE(eventually([&] { return (wrong = not_what_lies_below(xq, xq.state(overlay), 7, kHubAround)).empty(); }, 30s))
      << "around the resting dot once the compositing manager went: " << wrong;
  run.screenshot("5-compositor-gone");
}

}  // namespace
}  // namespace tavlo::test::x11
