#include "app/shell/desktop/placement.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace tavlo::app::shell::desktop {

void PrintTo(const PhysicalPoint& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }
void PrintTo(const HubSize& s, std::ostream* os) {
  *os << s.width << " x " << s.height << " (min " << s.min_width << " x " << s.min_height << ")";
}

namespace {

using core::settings::OverlayCorner;

struct OverlayCase {
  std::string name;
  WorkArea area;
  double width;
  double height;
  PhysicalPoint bottom_right;
  PhysicalPoint top_right;
};

class OverlayPosition : public ::testing::TestWithParam<OverlayCase> {};

TEST_P(OverlayPosition, InBothCorners) {
  const OverlayCase& c = GetParam();
  EXPECT_EQ(overlay_position(c.area, c.width, c.height, OverlayCorner::BottomRight), c.bottom_right);
  EXPECT_EQ(overlay_position(c.area, c.width, c.height, OverlayCorner::TopRight), c.top_right);
}

INSTANTIATE_TEST_SUITE_P(
    Placement, OverlayPosition,
    ::testing::Values(
        // 2880 - 88 - 48; margin min(48, max(35, 16)) = 35.
        OverlayCase{"RetinaBelowAMenuBar", {0, 50, 2880, 1750, 2}, 44, 44, {2744, 1677}, {2744, 85}},
        // margin 21.6 keeps its whole pixels.
        OverlayCase{"FullHdAtScaleOne", {0, 0, 1920, 1080, 1}, 44, 44, {1852, 1015}, {1852, 21}},
        OverlayCase{"ResizedOverlay", {0, 0, 1024, 768, 1}, 300, 120, {700, 633}, {700, 15}},
        // The size rounds half away from zero: 45 x 1.5 = 67.5 -> 68; 24 x 1.5 = 36.
        OverlayCase{"FractionalScale", {0, 0, 2880, 1620, 1.5}, 45, 45, {2776, 1520}, {2776, 32}},
        OverlayCase{"MonitorRightOfAnother", {1920, 24, 1280, 1000, 1}, 44, 44, {3132, 960}, {3132, 44}},
        OverlayCase{"MonitorLeftOfThePrimary", {-1920, 0, 1920, 1080, 1}, 44, 44, {-68, 1015}, {-68, 21}},
        // 2 % of 200 is 4: the margin stays at 8 points, at either scale.
        OverlayCase{"ShortAreaKeepsEightPoints", {0, 0, 1920, 200, 1}, 44, 44, {1852, 148}, {1852, 8}},
        OverlayCase{"ShortAreaKeepsEightPointsScaled", {0, 0, 3840, 400, 2}, 44, 44, {3704, 296}, {3704, 16}},
        // 2 % of 2000 is 40: the margin stops at 24 points.
        OverlayCase{"TallAreaKeepsAtMostTwentyFour", {0, 0, 1200, 2000, 1}, 44, 44, {1132, 1932}, {1132, 24}},
        // Lower than the overlay itself: both corners start at the work area's top.
        OverlayCase{"AreaLowerThanTheOverlay", {100, 30, 800, 40, 1}, 44, 44, {832, 30}, {832, 30}},
        OverlayCase{"AreaLeavingNoRoomForTheMargin", {0, 10, 800, 50, 1}, 44, 44, {732, 10}, {732, 16}}),
    [](const auto& info) { return info.param.name; });

struct HubCase {
  std::string name;
  std::optional<WorkArea> primary;
  HubSize size;
};

class HubSizeRules : public ::testing::TestWithParam<HubCase> {};

TEST_P(HubSizeRules, FromThePrimaryWorkArea) { EXPECT_EQ(hub_size(GetParam().primary), GetParam().size); }

INSTANTIATE_TEST_SUITE_P(
    Placement, HubSizeRules,
    ::testing::Values(
        // 1440 x 875 points at scale 2.
        HubCase{"LargeScaledScreen", WorkArea{0, 50, 2880, 1750, 2}, {920, 645, 720, 645}},
        HubCase{"SmallScreen", WorkArea{0, 0, 800, 600, 1}, {720, 600, 720, 600}},
        HubCase{"SmallerThanTheMinimum", WorkArea{0, 0, 700, 500, 1}, {700, 500, 700, 500}},
        // Between 720 and 920 points: 90 % of the width, at least 720.
        HubCase{"BetweenTheMinimumAndTheSize", WorkArea{0, 0, 850, 700, 1}, {765, 645, 720, 645}},
        HubCase{"ExactlyTheSize", WorkArea{0, 0, 1840, 1290, 2}, {920, 645, 720, 645}},
        // A work area without height still gives the hub one point.
        HubCase{"NoHeight", WorkArea{0, 0, 1000, 0, 1}, {920, 1, 720, 1}},
        HubCase{"NoMonitor", std::nullopt, {920, 645, 720, 645}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tavlo::app::shell::desktop
