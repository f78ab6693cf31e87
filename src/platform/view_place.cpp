/*
 * Clips the box the page asked for to the window and falls back to a one-pixel view, or to the
 * whole window if it takes the mouse.
 */
#include "platform/view_place.h"

#include <algorithm>

namespace wombi::platform {

ViewPlace view_place(pictures::ViewSize asked, const pictures::ViewBox& box, int window_width, int window_height,
                     bool takes_mouse) {
  ViewPlace whole{0, 0, std::max(1, window_width), std::max(1, window_height), false, true};
  if (asked == pictures::ViewSize::full) return whole;
  if (asked == pictures::ViewSize::box) {
    // Edges are clamped, not the size: x -10 with width 50 leaves 0 to 40.
    int x0 = std::clamp(box.x, 0, window_width), y0 = std::clamp(box.y, 0, window_height);
    int x1 = std::clamp(box.x + box.width, 0, window_width), y1 = std::clamp(box.y + box.height, 0, window_height);
    if (x1 > x0 && y1 > y0) {
      if (x1 - x0 == window_width && y1 - y0 == window_height) return whole;
      return {x0, y0, x1 - x0, y1 - y0, false, false};
    }
  }
  return takes_mouse ? whole : ViewPlace{};
}

}  // namespace wombi::platform
