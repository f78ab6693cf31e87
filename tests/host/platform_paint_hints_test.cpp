// The repaint clip of pet windows: which rectangles a repaint keeps, and when
// it must cover the whole view.
#include <gtest/gtest.h>

#include "platform/paint_hints.h"

namespace wombi::platform {
namespace {

const HintRect kPet{100, 900, 200, 180};
const HintRect kMoved{110, 900, 200, 180};

TEST(PaintHints, WholeViewUntilThePageSaysWhereItDraws) {
  PaintHints h;
  EXPECT_FALSE(h.clip(0));
  h.set({kPet}, 1000);
  // The last whole frame may still show what the page removed since.
  EXPECT_FALSE(h.clip(1000 + PaintHints::kKeepMs - 1));
  EXPECT_EQ(h.clip(1000 + PaintHints::kKeepMs), std::vector<HintRect>{kPet});
}

TEST(PaintHints, KeepsWhatMovedAwayLongEnoughToClearIt) {
  PaintHints h;
  h.set({kPet}, 0);
  h.set({kMoved}, 1000);
  EXPECT_EQ(h.clip(1000), (std::vector<HintRect>{kPet, kMoved}));
  EXPECT_EQ(h.clip(1000 + PaintHints::kKeepMs), (std::vector<HintRect>{kPet, kMoved}));
  EXPECT_EQ(h.clip(1001 + PaintHints::kKeepMs), std::vector<HintRect>{kMoved});
  // A hint that was replaced long ago is gone even if the current one is old.
  h.set({kPet}, 5000);
  EXPECT_EQ(h.clip(9000), std::vector<HintRect>{kPet});
}

TEST(PaintHints, NothingShownStillKeepsOnePixelSoTheViewGoesOnDrawing) {
  PaintHints h;
  h.set({}, 0);
  EXPECT_EQ(h.clip(1000), (std::vector<HintRect>{HintRect{0, 0, 1, 1}}));
}

TEST(PaintHints, WholeAgainOnRequestAndWhileHeld) {
  PaintHints h;
  h.set({kPet}, 0);
  h.whole(1000);
  EXPECT_FALSE(h.clip(5000));
  h.set({kPet}, 6000);
  EXPECT_FALSE(h.clip(6000));
  EXPECT_TRUE(h.clip(6000 + PaintHints::kKeepMs));
  // A map or resize holds whole repaints for a while.
  h.hold_whole(7000, 500);
  EXPECT_FALSE(h.clip(7499));
  EXPECT_TRUE(h.clip(7500));
}

TEST(PaintHints, RectanglesFromWhatThePageSends) {
  struct Case {
    std::string in;
    std::optional<std::vector<HintRect>> out;
  };
  const Case cases[] = {
      {"", std::vector<HintRect>{}},
      {"10,20,30,40", std::vector<HintRect>{{10, 20, 30, 40}}},
      // Outward to whole pixels.
      {"10.5,20.2,30,40", std::vector<HintRect>{{10, 20, 31, 41}}},
      // Empty rectangles are dropped.
      {"10,20,0,40,1,2,3,4", std::vector<HintRect>{{1, 2, 3, 4}}},
      {"10,20,30", std::nullopt},
      {"10,20,30,1e300", std::nullopt},
      {"10,20,30,nan", std::nullopt},
      {"whole", std::nullopt},
      {"10,,30,40", std::nullopt},
      {"10,20,30,40px", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_paint_hint(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace wombi::platform
