/*
 * Picks the monitor a rectangle belongs to in two passes: by shared area first and, if nothing
 * overlaps, by distance. The helpers treat one axis at a time, in 64 bits so that adding a width
 * to a position cannot overflow.
 */
#include "window/monitors.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace wombi {

namespace {

int64_t overlap(int64_t a0, int64_t a1, int64_t b0, int64_t b1) {
  return std::max<int64_t>(0, std::min(a1, b1) - std::max(a0, b0));
}

// Gap between two ranges; 0 when they meet or overlap.
int64_t gap(int64_t a0, int64_t a1, int64_t b0, int64_t b1) {
  if (a1 <= b0) return b0 - a1;
  if (b1 <= a0) return a0 - b1;
  return 0;
}

}  // namespace

int nearest_monitor(const std::vector<platform::Monitor>& monitors, const platform::PhysRect& r) {
  int best = -1;
  int64_t best_area = 0;
  for (size_t i = 0; i < monitors.size(); ++i) {
    const auto& m = monitors[i].bounds;
    int64_t area = overlap(r.x, int64_t(r.x) + r.width, m.x, int64_t(m.x) + m.width) *
                   overlap(r.y, int64_t(r.y) + r.height, m.y, int64_t(m.y) + m.height);
    // The strict comparison keeps the earlier monitor on a tie and leaves best at -1 when no area
    // is shared.
    if (area > best_area) {
      best_area = area;
      best = static_cast<int>(i);
    }
  }
  if (best >= 0) return best;
  int64_t best_dist = std::numeric_limits<int64_t>::max();
  for (size_t i = 0; i < monitors.size(); ++i) {
    const auto& m = monitors[i].bounds;
    int64_t dx = gap(r.x, int64_t(r.x) + r.width, m.x, int64_t(m.x) + m.width);
    int64_t dy = gap(r.y, int64_t(r.y) + r.height, m.y, int64_t(m.y) + m.height);
    // Squared distances sort like real ones, so no root is needed: gaps of 30 and 40 give 2500,
    // which beats a single gap of 60 with 3600.
    int64_t d = dx * dx + dy * dy;
    if (d < best_dist) {
      best_dist = d;
      best = static_cast<int>(i);
    }
  }
  return best;
}

}  // namespace wombi
