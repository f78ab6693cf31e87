/*
 * Tests whether a window point hits the pet, going from cheap to exact. on_body tries the extra
 * rectangles, then the padded bounding box, and only then maps the point back into the picture to
 * read one mask cell.
 */
#include "pictures/body_hit.h"

#include <cmath>

#include "shell/base64.h"

namespace wombi::pictures {

namespace {

// As the page's hit test: a few px around the box, and its tilt's growth.
constexpr double kPad = 4;

}  // namespace

bool BodyMask::opaque(int x, int y) const {
  if (x < 0 || y < 0 || x >= kBodyMaskSide || y >= kBodyMaskSide) return false;
  // Cell (3, 1) is bit 131: byte 16, shifted right by 4.
  size_t i = static_cast<size_t>(y) * kBodyMaskSide + static_cast<size_t>(x);
  return i / 8 < bits.size() && (bits[i / 8] >> (7 - i % 8) & 1) != 0;
}

Result<BodyMask> body_mask_from_base64(std::string_view text) {
  auto bytes = from_base64(text);
  constexpr size_t kBytes = kBodyMaskSide * kBodyMaskSide / 8;
  // Exactly 2048 bytes, one bit for each of 128 x 128 cells.
  if (!bytes || bytes->size() != kBytes) return Failure{"a mask is base64 of " + std::to_string(kBytes) + " bytes"};
  return BodyMask{std::vector<uint8_t>(bytes->begin(), bytes->end())};
}

bool on_body(const BodyWatch& watch, const BodyPlace& at, const BodyMask* mask, double x, double y) {
  const double w = watch.width, h = watch.height;
  const double left = at.cx - w / 2, top = at.cy - h / 2;
  // The extra rectangles follow the box's centre but neither its tilt nor its mirror.
  for (const auto& r : watch.extra) {
    double rx = left + r.x, ry = top + r.y;
    if (x >= rx - kPad && x <= rx + r.width + kPad && y >= ry - kPad && y <= ry + r.height + kPad) return true;
  }
  const double c = std::cos(at.tilt), s = std::sin(at.tilt);
  // Half the growth of the bounding box per side. A 100 x 50 box at a quarter turn gets -25 and
  // 25, so 50 x 100.
  const double grow_x = at.tilt ? (w * std::abs(c) + h * std::abs(s) - w) / 2 : 0;
  const double grow_y = at.tilt ? (w * std::abs(s) + h * std::abs(c) - h) / 2 : 0;
  if (x < left - kPad - grow_x || x > left + w + kPad + grow_x || y < top - kPad - grow_y || y > top + h + kPad + grow_y) {
    return false;
  }
  if (!mask || w <= 0 || h <= 0) return true;
  // In the picture's own 0..1 coordinates: the tilt undone, then the mirror.
  double dx = x - at.cx, dy = y - at.cy;
  if (at.tilt) {
    double rx = dx * c + dy * s, ry = -dx * s + dy * c;
    dx = rx;
    dy = ry;
  }
  double u = 0.5 + dx / w, v = 0.5 + dy / h;
  if (at.mirror) u = 1 - u;
  // Drops points in the padding and keeps cell indexes at 127 or below.
  if (!(u >= 0 && u < 1 && v >= 0 && v < 1)) return false;
  return mask->opaque(static_cast<int>(std::floor(u * kBodyMaskSide)), static_cast<int>(std::floor(v * kBodyMaskSide)));
}

}  // namespace wombi::pictures
