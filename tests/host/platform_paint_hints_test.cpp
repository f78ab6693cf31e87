// The repaint clip of pet windows: which rectangles a repaint keeps, and when
// it must cover the whole view.
#include <gtest/gtest.h>

#include "platform/paint_hints.h"

namespace wombi::platform {
namespace {

const HintRect kPet{100, 900, 200, 180};
const HintRect kMoved{110, 900, 200, 180};

// As many repaints as keep a replaced hint, so only time decides.
void repaint(PaintHints& h, int64_t n = PaintHints::kKeepRepaints) {
  for (int64_t i = 0; i < n; ++i) h.repainted();
}

TEST(PaintHints, WholeViewUntilThePageSaysWhereItDraws) {
  PaintHints h;
  EXPECT_FALSE(h.clip(0));
  h.set({kPet}, 1000);
  repaint(h);
  // The last whole frame may still show what the page removed since.
  EXPECT_FALSE(h.clip(1000 + PaintHints::kKeepMs - 1));
  EXPECT_EQ(h.clip(1000 + PaintHints::kKeepMs), std::vector<HintRect>{kPet});
}

TEST(PaintHints, KeepsWhatMovedAwayLongEnoughToClearIt) {
  PaintHints h;
  h.set({kPet}, 0);
  h.set({kMoved}, 1000);
  repaint(h);
  EXPECT_EQ(h.clip(1000), (std::vector<HintRect>{kPet, kMoved}));
  EXPECT_EQ(h.clip(1000 + PaintHints::kKeepMs), (std::vector<HintRect>{kPet, kMoved}));
  EXPECT_EQ(h.clip(1001 + PaintHints::kKeepMs), std::vector<HintRect>{kMoved});
  // A hint that was replaced long ago is gone even if the current one is old.
  h.set({kPet}, 5000);
  repaint(h);
  EXPECT_EQ(h.clip(9000), std::vector<HintRect>{kPet});
}

TEST(PaintHints, ASlowFrameStillClearsWhatMovedAway) {
  // Long after the pet moved, the frame that shows it moved has not been
  // painted yet: the old place stays in the clip until enough repaints.
  PaintHints h;
  h.set({kPet}, 0);
  repaint(h);
  h.set({kMoved}, 1000);
  repaint(h, PaintHints::kKeepRepaints - 1);
  EXPECT_EQ(h.clip(5000), (std::vector<HintRect>{kPet, kMoved}));
  h.repainted();
  EXPECT_EQ(h.clip(5000), std::vector<HintRect>{kMoved});
  // The same holds for the whole repaints before the first hint.
  PaintHints first;
  first.set({kPet}, 0);
  repaint(first, PaintHints::kKeepRepaints - 1);
  EXPECT_FALSE(first.clip(5000));
  first.repainted();
  EXPECT_TRUE(first.clip(5000));
}

TEST(PaintHints, NothingShownStillKeepsOnePixelSoTheViewGoesOnDrawing) {
  PaintHints h;
  h.set({}, 0);
  repaint(h);
  EXPECT_EQ(h.clip(1000), (std::vector<HintRect>{HintRect{0, 0, 1, 1}}));
}

TEST(PaintHints, WholeAgainOnRequestAndWhileHeld) {
  PaintHints h;
  h.set({kPet}, 0);
  h.whole(1000);
  EXPECT_FALSE(h.clip(5000));
  h.set({kPet}, 6000);
  repaint(h);
  EXPECT_FALSE(h.clip(6000));
  EXPECT_TRUE(h.clip(6000 + PaintHints::kKeepMs));
  // A map or resize holds whole repaints for a while.
  h.hold_whole(7000, 500);
  repaint(h);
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
