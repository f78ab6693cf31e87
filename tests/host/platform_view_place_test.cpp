// Where a pet window's view goes for what its page asked.
#include <gtest/gtest.h>

#include "platform/view_place.h"

namespace wombi::platform {
namespace {

using pictures::ViewBox;
using pictures::ViewSize;

// The box is cut to the 1920 by 1560 window. With x -20 and width 100, 80 remain from x 0; with y
// 1540 and height 40, 20 remain above the lower edge. When the cut leaves nothing, the result is
// the same as for a page that shows nothing: the default place, or the whole window if it takes
// the mouse.
TEST(ViewPlace, CoversWhatThePageAskedForInsideTheWindow) {
  const ViewPlace small{};
  // A box equal to the window must give this too, last flag included, unlike the smaller boxes.
  const ViewPlace whole{0, 0, 1920, 1560, false, true};
  const struct {
    const char* what;
    ViewSize asked;
    ViewBox box;
    bool mouse;
    ViewPlace place;
  } cases[] = {
      {"nothing shown", ViewSize::small, {}, false, small},
      {"nothing shown, but the window takes the mouse before the page said where", ViewSize::small, {}, true, whole},
      {"a card", ViewSize::full, {}, false, whole},
      {"a bubble", ViewSize::box, {300, 1200, 180, 40}, false, {300, 1200, 180, 40, false, false}},
      {"a bubble while the window takes the mouse", ViewSize::box, {300, 1200, 180, 40}, true, {300, 1200, 180, 40, false, false}},
      {"a box reaching past the window's edges", ViewSize::box, {-20, 1540, 100, 40}, false, {0, 1540, 80, 20, false, false}},
      {"a box as large as the window", ViewSize::box, {0, 0, 1920, 1560}, false, whole},
      {"a box wholly outside the window", ViewSize::box, {2000, 0, 100, 40}, false, small},
      {"a box wholly outside while the window takes the mouse", ViewSize::box, {2000, 0, 100, 40}, true, whole},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(view_place(c.asked, c.box, 1920, 1560, c.mouse), c.place) << c.what;
  }
}

}  // namespace
}  // namespace wombi::platform
