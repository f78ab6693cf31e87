/*
 * Works out which window tops can be seen by walking the list from front to back and collecting
 * the rectangles already passed as occluders. The list order is therefore essential: a window is
 * tested only against those before it, then joins them. visible_edges cuts an edge into pieces,
 * while top_under needs to know only whether one x is covered. Handles travel as signed decimal
 * text through handle_text and parse_handle.
 */
#include "surfaces/geometry.h"

#include <algorithm>
#include <limits>

namespace wombi::surfaces {

namespace {

// Pieces of one edge; most windows end up with one or two.
struct Piece {
  int left, right;
  bool wall_l, wall_r;
};

bool is_own(uint64_t id, const std::vector<uint64_t>& own) {
  return std::find(own.begin(), own.end(), id) != own.end();
}

}  // namespace

Rect to_rect(const platform::PhysRect& r) {
  return Rect{r.x, r.y, r.x + r.width, r.y + r.height};
}

bool counts(const platform::DesktopWindow& w, const std::vector<uint64_t>& own) {
  if (is_own(w.id, own)) return false;
  if (!w.viewable || w.minimised) return false;
  if (w.other_desktop) return false;
  if (!w.titled || !w.normal_type) return false;
  return true;
}

std::vector<Edge> visible_edges(const std::vector<platform::DesktopWindow>& windows, const std::vector<uint64_t>& own,
                                const Rect& q, int minw) {
  std::vector<Edge> out;
  std::vector<Rect> occluders;
  occluders.reserve(windows.size());
  std::vector<Piece> pieces, next;
  for (const auto& w : windows) {
    if (!counts(w, own)) continue;
    const auto& src = w.frame ? w.frame : w.outer;
    if (!src) continue;
    Rect r = to_rect(*src);
    if (r.left >= r.right || r.top >= r.bottom) continue;
    // The band only selects windows; a chosen edge is kept at full width, not clipped to q.
    bool in_band = q.top <= r.top && r.top <= q.bottom && q.left < r.right && r.left < q.right;
    if (in_band) {
      pieces.assign(1, Piece{r.left, r.right, false, false});
      for (const auto& o : occluders) {
        // Only an occluder spanning the height of this edge can cut it; one starting lower leaves
        // it whole.
        if (!(o.top <= r.top && r.top < o.bottom)) continue;
        next.clear();
        for (const auto& p : pieces) {
          if (!(p.left < o.right && o.left < p.right)) {
            next.push_back(p);
            continue;
          }
          // An edge from 0 to 100 behind a window from 30 to 60 leaves 0 to 30 with a right wall
          // and 60 to 100 with a left wall. With minw 35, only the second is reported.
          if (p.left < o.left) next.push_back(Piece{p.left, o.left, p.wall_l, true});
          if (o.right < p.right) next.push_back(Piece{o.right, p.right, true, p.wall_r});
        }
        pieces.swap(next);
        if (pieces.empty()) break;
      }
      for (const auto& p : pieces) {
        if (static_cast<int64_t>(p.right) - p.left >= minw) out.push_back(Edge{w.id, r.top, p.left, p.right, p.wall_l, p.wall_r});
      }
    }
    // Windows outside the band are added too, since they can still cover edges inside it.
    occluders.push_back(r);
  }
  return out;
}

std::optional<Top> top_under(const std::vector<platform::DesktopWindow>& windows, const std::vector<uint64_t>& own,
                             int px, int py, int minw) {
  std::optional<Top> best;
  std::vector<Rect> occluders;
  occluders.reserve(windows.size());
  for (const auto& w : windows) {
    if (!counts(w, own)) continue;
    if (!w.outer) continue;
    Rect r = to_rect(*w.outer);
    bool hidden = false;
    for (const auto& o : occluders) {
      if (o.left <= px && px < o.right && o.top <= r.top && r.top < o.bottom) {
        hidden = true;
        break;
      }
    }
    // A later window may have a higher top, so the search runs to the end. On equal tops the
    // strict comparison keeps the one in front.
    if (!hidden && r.left <= px && px < r.right && r.top > py &&
        static_cast<int64_t>(r.right) - r.left >= minw && (!best || r.top < best->top)) {
      best = Top{w.id, r.top, r.left, r.right};
    }
    occluders.push_back(r);
  }
  return best;
}

std::optional<int64_t> parse_handle(const std::string& text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) return std::nullopt;
  // Accumulate as a negative number so that the lowest value fits.
  int64_t v = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    int d = c - '0';
    // Tests for overflow before it happens. Division rounds toward zero, so after
    // 922337203685477580 a last digit 8 still fits and 9 is refused.
    if (v < (kMin + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (!negative) {
    // The lowest value has no positive counterpart, so it is accepted only with a minus sign.
    if (v == kMin) return std::nullopt;
    v = -v;
  }
  return v;
}

std::optional<Top> placed(const std::optional<platform::DesktopWindow>& w) {
  if (!w || !w->viewable || w->minimised || w->other_desktop || !w->outer) return std::nullopt;
  Rect r = to_rect(*w->outer);
  return Top{w->id, r.top, r.left, r.right};
}

std::string handle_text(uint64_t id) {
  // Ids above INT64_MAX come out negative, within the range parse_handle accepts.
  return std::to_string(static_cast<int64_t>(id));
}

}  // namespace wombi::surfaces
