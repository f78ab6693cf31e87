// The pet's body as the host's pointer watch tests it: the same cells and
// margins as the page's own hit test, with the picture mirrored and turned.
#include <gtest/gtest.h>

#include <cmath>

#include "pictures/body_hit.h"

namespace wombi::pictures {
namespace {

// A mask whose left half is opaque in its upper half (the body), the rest clear.
BodyMask left_top_quarter() {
  BodyMask m{std::vector<uint8_t>(kBodyMaskSide * kBodyMaskSide / 8)};
  for (int y = 0; y < kBodyMaskSide / 2; ++y) {
    for (int x = 0; x < kBodyMaskSide / 2; ++x) {
      size_t i = static_cast<size_t>(y) * kBodyMaskSide + x;
      m.bits[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    }
  }
  return m;
}

TEST(BodyHit, TheMasksOpaqueCellsAreTheBody) {
  const BodyMask mask = left_top_quarter();
  // A 200 x 100 box whose centre is at (300, 500): its top-left at (200, 450).
  const BodyWatch watch{200, 100, {}};
  const double kQuarter = M_PI / 2;
  const struct {
    const char* what;
    BodyPlace at;
    double x, y;
    bool on;
  } cases[] = {
      {"the opaque quarter", {300, 500, 0, false}, 210, 460, true},
      {"its last cell", {300, 500, 0, false}, 299.9, 499.9, true},
      {"the clear half beside it", {300, 500, 0, false}, 310, 460, false},
      {"the clear half below it", {300, 500, 0, false}, 210, 510, false},
      {"the margin around the box is no body where a mask says", {300, 500, 0, false}, 198, 460, false},
      {"mirrored, the opaque quarter is on the right", {300, 500, 0, true}, 390, 460, true},
      {"mirrored, the left is clear", {300, 500, 0, true}, 210, 460, false},
      // Turned a quarter clockwise, the picture's top-left lies at the top right.
      {"turned, the top-left quarter lies top right", {300, 500, kQuarter, false}, 320, 420, true},
      {"turned, the other side is clear", {300, 500, kQuarter, false}, 280, 420, false},
      {"turned, the box's growth counts", {300, 500, kQuarter, false}, 340, 405, true},
      {"far away", {300, 500, 0, false}, 900, 900, false},
  };
  for (const auto& c : cases) EXPECT_EQ(on_body(watch, c.at, &mask, c.x, c.y), c.on) << c.what;
}

TEST(BodyHit, WithoutAMaskTheBoxAndItsMarginAreTheBody) {
  const BodyWatch watch{200, 100, {}};
  const BodyPlace at{300, 500, 0, false};
  EXPECT_TRUE(on_body(watch, at, nullptr, 310, 510));
  EXPECT_TRUE(on_body(watch, at, nullptr, 196.5, 446.5));
  EXPECT_FALSE(on_body(watch, at, nullptr, 195.5, 500));
  EXPECT_FALSE(on_body(watch, at, nullptr, 300, 554.5));
}

TEST(BodyHit, ExtraRectanglesRideWithTheBox) {
  const BodyMask mask = left_top_quarter();
  // A badge in the clear bottom-right corner of the box.
  const BodyWatch watch{200, 100, {{170, 70, 20, 20}}};
  EXPECT_TRUE(on_body(watch, {300, 500, 0, false}, &mask, 380, 530));
  EXPECT_TRUE(on_body(watch, {300, 500, 0, false}, &mask, 393, 530));
  EXPECT_FALSE(on_body(watch, {300, 500, 0, false}, &mask, 395, 530));
  // The box moved 50 px to the right: the badge with it.
  EXPECT_FALSE(on_body(watch, {350, 500, 0, false}, &mask, 380, 530));
  EXPECT_TRUE(on_body(watch, {350, 500, 0, false}, &mask, 430, 530));
}

}  // namespace
}  // namespace wombi::pictures
