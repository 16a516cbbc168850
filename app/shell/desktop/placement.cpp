/*
 * Works out the overlay's position and the hub's size as plain arithmetic over a work area. Sizes
 * go from logical points to physical pixels by the scale; margins are truncated, widths rounded.
 */
#include "app/shell/desktop/placement.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tavlo::app::shell::desktop {

PhysicalPoint overlay_position(const WorkArea& area, double width, double height,
                               core::settings::OverlayCorner corner) {
  const double s = area.scale;
  const std::int64_t X = area.x, Y = area.y, W = area.width, H = area.height;
  const auto w_px = static_cast<std::int64_t>(std::llround(width * s));
  const auto h_px = static_cast<std::int64_t>(std::llround(height * s));
  // 24 points in from the right edge. Example: area 0,0 1920x1080 at scale 1, overlay 300x60,
  // gives x = 1920 - 300 - 24 = 1596.
  const std::int64_t x = X + W - w_px - static_cast<std::int64_t>(std::trunc(24 * s));
  // Example: 2 % of 1080 is 21.6, kept within 8..24, then truncated to 21, so bottom-right y =
  // 1080 - 60 - 21 = 999.
  const double margin = std::min(24 * s, std::max(0.02 * static_cast<double>(H), 8 * s));
  const auto margin_px = static_cast<std::int64_t>(std::trunc(margin));
  std::int64_t y = corner == core::settings::OverlayCorner::TopRight ? Y + margin_px
                                                                     : Y + H - h_px - margin_px;
  // The max keeps clamp's low bound at or below its high bound; an overlay taller than the area is
  // pinned to its top edge.
  y = std::clamp(y, Y, std::max(Y, Y + H - h_px));
  return {static_cast<int>(x), static_cast<int>(y)};
}

namespace {

// The preferred extent where it fits, else 90 % of the room but at least `floor` (when the
// room has it), never more than the room.
double fit(double room, double preferred, double floor) {
  // Example: room 800, preferred 920, floor 720 gives max(720, 720) = 720; room 600 gives max(540,
  // 600) = 600, the whole room.
  if (room >= preferred) return preferred;
  return std::min(std::max(0.9 * room, std::min(room, floor)), room);
}

}  // namespace

HubSize hub_size(const std::optional<WorkArea>& primary) {
  // No monitor, or a scale that cannot divide, falls back to the fixed defaults.
  if (!primary || primary->scale <= 0) return {920, 645, 720, 645};
  const double w = primary->width / primary->scale;
  const double h = std::max(primary->height / primary->scale, 1.0);
  return {fit(w, 920, 720), fit(h, 645, 645), std::min(w, 720.0), std::min(h, 645.0)};
}

}  // namespace tavlo::app::shell::desktop
