// Where a pet page says it draws. WebKitGTK repaints the whole view on every
// frame; a pet window covers a work area, so the shell cuts each repaint down
// to these rectangles (and to the ones of the last moments, so that what moved
// away is cleared too).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace wombi::platform {

struct HintRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const HintRect&) const = default;
};

class PaintHints {
 public:
  // A hint stays in the clip this long after the page replaced it, and over
  // this many repaints: frames and hints reach the shell by different routes,
  // in either order, and a slow frame can land long after its hint.
  static constexpr int64_t kKeepMs = 300;
  static constexpr int64_t kKeepRepaints = 3;

  // The page asks for whole repaints again (it cannot say where it draws).
  void whole(int64_t now_ms);
  // The page draws only inside these rectangles from now on.
  void set(std::vector<HintRect> rects, int64_t now_ms);
  // Whole repaints for a while, and over kKeepRepaints repaints: the window
  // was mapped or resized, and what it shows outside any hint is unknown.
  void hold_whole(int64_t now_ms, int64_t for_ms);
  // A repaint was cut down by clip().
  void repainted() { ++repaints_; }

  // What a repaint must cover; nullopt is the whole view. Never empty: the
  // view must still be drawn once per frame for the page to go on rendering.
  std::optional<std::vector<HintRect>> clip(int64_t now_ms) const;

 private:
  struct Entry {
    int64_t at = 0;
    int64_t repaint = 0;  // repaints_ when it came
    std::vector<HintRect> rects;
  };
  // Whether entry i still belongs in the clip: it is the current hint, or it
  // was replaced no longer than kKeepMs or kKeepRepaints ago.
  bool counts(size_t i, int64_t now_ms) const;
  void prune(int64_t now_ms);

  std::deque<Entry> entries_;  // the current hint last
  bool whole_ = true;
  int64_t whole_until_ = 0;
  int64_t whole_until_repaint_ = 0;
  int64_t repaints_ = 0;
};

// A hint as the page sends it: numbers separated by commas, four to a
// rectangle (x, y, width, height, in view pixels). Anything else, "whole"
// included, is no hint.
std::optional<std::vector<HintRect>> parse_paint_hint(const std::string& text);

}  // namespace wombi::platform
