#pragma once
// The pet's body as the page's hit test sees it, for the host's pointer
// watch: the pet's box centred on the picture's pivot, turned by its tilt and
// mirrored with it, and in it the opaque cells of the page's alpha mask
// (without a mask, the box grown by a few px is the body). The host tells the
// page when the pointer comes onto it, so a page whose pet only shows never
// asks where the pointer is.
#include <cstdint>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace wombi::pictures {

constexpr int kBodyMaskSide = 128;

// Which cells of the page's mask are opaque, row by row.
struct BodyMask {
  std::vector<uint8_t> bits;  // kBodyMaskSide * kBodyMaskSide / 8 bytes, highest bit first
  bool opaque(int x, int y) const;
};

// The page's mask as it sends it: base64 of the bits.
Result<BodyMask> body_mask_from_base64(std::string_view text);

struct BodyRect {
  double x = 0, y = 0, width = 0, height = 0;
};

// What the page asks the host to watch for: its pet's box size (CSS px) and
// rectangles that take the pointer like the body (badges), placed relative to
// the box's top-left.
struct BodyWatch {
  double width = 0, height = 0;
  std::vector<BodyRect> extra;
};

// Where the box is now: its centre (window CSS px), tilt and mirror.
struct BodyPlace {
  double cx = 0, cy = 0;
  double tilt = 0;
  bool mirror = false;
};

// Whether the window point (x, y), CSS px, is on the body or one of the extra
// rectangles. `mask` may be null.
bool on_body(const BodyWatch& watch, const BodyPlace& at, const BodyMask* mask, double x, double y);

}  // namespace wombi::pictures
