// Where the overlay goes and how large the hub is, as plain arithmetic over a monitor's work
// area (the part of the monitor that panels and docks leave free). The window code reads the
// monitor from the window system and applies the answer; nothing here touches a display.
#pragma once

#include <optional>

#include "core/settings/settings.h"

namespace tavlo::app::shell::desktop {

// A monitor's work area in physical pixels and the monitor's scale factor (physical pixels
// per logical point).
struct WorkArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  double scale = 1;
};

struct PhysicalPoint {
  int x = 0;
  int y = 0;
  bool operator==(const PhysicalPoint&) const = default;
};

// The top-left corner, in physical pixels, of an overlay of `width` x `height` logical points
// in the right-hand corner `corner` of `area`: 24 points from the right edge, and from the top
// or bottom edge 2 % of the work-area height kept between 8 and 24 points. The overlay never
// starts above the work area; it is not kept from leaving it on the left.
PhysicalPoint overlay_position(const WorkArea& area, double width, double height,
                               core::settings::OverlayCorner corner);

// The hub's size at creation and its minimum size, in logical points.
struct HubSize {
  double width = 0;
  double height = 0;
  double min_width = 0;
  double min_height = 0;
  bool operator==(const HubSize&) const = default;
};

// 920 x 645 where the primary monitor's work area allows it, smaller on small screens (never
// larger than the work area, at least 720 wide when there is room for it); without a monitor
// 920 x 645 with minimum 720 x 645.
HubSize hub_size(const std::optional<WorkArea>& primary);

}  // namespace tavlo::app::shell::desktop
