/*
 * Keeps a short history of the rectangles a page says it draws in and turns it into the area the
 * next repaint must cover. set() adds each hint with its time and repaint count and prunes old
 * ones; clip() joins those that still count, or returns nullopt for the whole view. Whole mode is
 * on at the start and ends with set(), which leaves a hold behind it.
 */
#include "platform/paint_hints.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace wombi::platform {

void PaintHints::whole(int64_t now_ms) {
  whole_ = true;
  entries_.clear();
  whole_until_ = std::max(whole_until_, now_ms);
}

void PaintHints::set(std::vector<HintRect> rects, int64_t now_ms) {
  // Coming from whole repaints: the last whole frame may still show things
  // the page has removed since, outside the new hint.
  if (whole_) hold_whole(now_ms, kKeepMs);
  whole_ = false;
  entries_.push_back({now_ms, repaints_, std::move(rects)});
  prune(now_ms);
}

void PaintHints::hold_whole(int64_t now_ms, int64_t for_ms) {
  whole_until_ = std::max(whole_until_, now_ms + for_ms);
  // Both limits must pass before clip() cuts again: a hold set at repaint 10 lasts at least until
  // repaint 13. max() keeps a shorter hold from ending a longer one.
  whole_until_repaint_ = std::max(whole_until_repaint_, repaints_ + kKeepRepaints);
}

bool PaintHints::counts(size_t i, int64_t now_ms) const {
  if (i + 1 == entries_.size()) return true;
  const Entry& next = entries_[i + 1];
  // An entry was replaced when its successor came. Replaced at 1000, it counts through 1300, and
  // longer while fewer than three repaints have followed.
  return next.at >= now_ms - kKeepMs || repaints_ - next.repaint < kKeepRepaints;
}

void PaintHints::prune(int64_t now_ms) {
  while (entries_.size() > 1 && !counts(0, now_ms)) entries_.pop_front();
}

std::optional<std::vector<HintRect>> PaintHints::clip(int64_t now_ms) const {
  if (whole_ || entries_.empty() || now_ms < whole_until_ || repaints_ < whole_until_repaint_) return std::nullopt;
  std::vector<HintRect> out;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (counts(i, now_ms)) out.insert(out.end(), entries_[i].rects.begin(), entries_[i].rects.end());
  }
  // One pixel keeps the view in every repaint even when nothing is shown.
  if (out.empty()) out.push_back({0, 0, 1, 1});
  return out;
}

namespace {

std::optional<std::vector<double>> numbers_of(const std::string& text) {
  std::vector<double> out;
  for (size_t pos = 0; pos < text.size();) {
    size_t comma = text.find(',', pos);
    std::string part = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    char* end = nullptr;
    double v = std::strtod(part.c_str(), &end);
    // Each part must be a number to its last character. Empty text has no parts and gives an empty
    // list, not a failure.
    if (part.empty() || end != part.c_str() + part.size()) return std::nullopt;
    out.push_back(v);
    pos = comma == std::string::npos ? text.size() : comma + 1;
  }
  return out;
}

}  // namespace

std::optional<std::vector<HintRect>> parse_paint_hint(const std::string& text) {
  auto parsed = numbers_of(text);
  if (!parsed || parsed->size() % 4 != 0) return std::nullopt;
  const std::vector<double>& numbers = *parsed;
  std::vector<HintRect> out;
  for (size_t i = 0; i < numbers.size(); i += 4) {
    for (size_t k = 0; k < 4; ++k) {
      // The limit also keeps the casts to int below in range.
      if (!std::isfinite(numbers[i + k]) || std::fabs(numbers[i + k]) > 1e6) return std::nullopt;
    }
    // Outward to whole pixels.
    int x0 = static_cast<int>(std::floor(numbers[i]));
    int y0 = static_cast<int>(std::floor(numbers[i + 1]));
    // The far edge is rounded, not the width: x 10.6 with width 5.6 ends at 16.2, so it covers 10
    // to 17.
    int x1 = static_cast<int>(std::ceil(numbers[i] + numbers[i + 2]));
    int y1 = static_cast<int>(std::ceil(numbers[i + 1] + numbers[i + 3]));
    if (x1 <= x0 || y1 <= y0) continue;
    out.push_back({x0, y0, x1 - x0, y1 - y0});
  }
  return out;
}

}  // namespace wombi::platform
