#pragma once
// Top edges of other windows as surfaces: which windows count, which pieces of
// their top edges are visible behind the windows in front, and the highest top
// under a point. Plain functions over the window list, frontmost first.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace wombi::surfaces {

// Half-open: x in [left, right), y in [top, bottom).
struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
};

struct Edge {
  uint64_t id = 0;
  int top = 0, left = 0, right = 0;
  bool wall_l = false, wall_r = false;
};

struct Top {
  uint64_t id = 0;
  int top = 0, left = 0, right = 0;
};

Rect to_rect(const platform::PhysRect& r);

// A window that is neither a surface nor an occluder is skipped: ours,
// unmapped, minimised, on another workspace, untitled or not a normal window.
bool counts(const platform::DesktopWindow& w, const std::vector<uint64_t>& own);

// The visible pieces of the top edges in the band q (edge height inclusive at
// both ends), at least `minw` wide, with a wall mark at each end cut by a
// window in front. Frontmost window first, left to right within one window.
std::vector<Edge> visible_edges(const std::vector<platform::DesktopWindow>& windows, const std::vector<uint64_t>& own,
                                const Rect& q, int minw);

// The highest top edge strictly below (px, py) that is at least `minw` wide
// and not hidden at that x by a window in front.
std::optional<Top> top_under(const std::vector<platform::DesktopWindow>& windows, const std::vector<uint64_t>& own,
                             int px, int py, int minw);

// A window handle text: optional sign, then ASCII digits only, within 64 bits.
std::optional<int64_t> parse_handle(const std::string& text);

// Where a known window is now, or nothing when it is gone, unmapped,
// minimised or on another workspace.
std::optional<Top> placed(const std::optional<platform::DesktopWindow>& w);

// The handle text of a window id.
std::string handle_text(uint64_t id);

}  // namespace wombi::surfaces
