#include "platform/paint_hints.h"

#include <algorithm>
#include <cmath>

namespace wombi::platform {

void PaintHints::whole(int64_t now_ms) {
  whole_ = true;
  entries_.clear();
  whole_until_ = std::max(whole_until_, now_ms);
}

void PaintHints::set(std::vector<HintRect> rects, int64_t now_ms) {
  // Coming from whole repaints: the last whole frame may still show things
  // the page has removed since, outside the new hint.
  if (whole_) whole_until_ = std::max(whole_until_, now_ms + kKeepMs);
  whole_ = false;
  entries_.push_back({now_ms, std::move(rects)});
  prune(now_ms);
}

void PaintHints::hold_whole(int64_t now_ms, int64_t for_ms) {
  whole_until_ = std::max(whole_until_, now_ms + for_ms);
}

void PaintHints::prune(int64_t now_ms) {
  // An entry counts until its successor is older than kKeepMs.
  while (entries_.size() > 1 && entries_[1].at < now_ms - kKeepMs) entries_.pop_front();
}

std::optional<std::vector<HintRect>> PaintHints::clip(int64_t now_ms) const {
  if (whole_ || entries_.empty() || now_ms < whole_until_) return std::nullopt;
  std::vector<HintRect> out;
  for (size_t i = 0; i < entries_.size(); ++i) {
    bool current = i + 1 == entries_.size();
    if (!current && entries_[i + 1].at < now_ms - kKeepMs) continue;
    out.insert(out.end(), entries_[i].rects.begin(), entries_[i].rects.end());
  }
  // One pixel keeps the view in every repaint even when nothing is shown.
  if (out.empty()) out.push_back({0, 0, 1, 1});
  return out;
}

std::optional<std::vector<HintRect>> hint_rects_from_numbers(const std::vector<double>& numbers) {
  if (numbers.size() % 4 != 0) return std::nullopt;
  std::vector<HintRect> out;
  for (size_t i = 0; i < numbers.size(); i += 4) {
    for (size_t k = 0; k < 4; ++k) {
      if (!std::isfinite(numbers[i + k]) || std::fabs(numbers[i + k]) > 1e6) return std::nullopt;
    }
    // Outward to whole pixels.
    int x0 = static_cast<int>(std::floor(numbers[i]));
    int y0 = static_cast<int>(std::floor(numbers[i + 1]));
    int x1 = static_cast<int>(std::ceil(numbers[i] + numbers[i + 2]));
    int y1 = static_cast<int>(std::ceil(numbers[i + 1] + numbers[i + 3]));
    if (x1 <= x0 || y1 <= y0) continue;
    out.push_back({x0, y0, x1 - x0, y1 - y0});
  }
  return out;
}

}  // namespace wombi::platform
