// Where a pet window's web view goes inside the window. The host draws the
// pets; the view only has to cover what the page shows besides: nothing
// (then it is a pixel, and the window has no shape at all), the box around
// a bubble or the quick buttons, or the whole window for cards and panels.
// Every pixel of the view costs the page a rendering pass and the desktop a
// redraw at every frame.
#pragma once

#include "pictures/picture_state.h"

namespace wombi::platform {

struct ViewPlace {
  int x = 0, y = 0, width = 1, height = 1;  // logical px of the window
  bool small = true;                        // a pixel that shows nothing
  bool whole = false;                       // the whole window
  bool operator==(const ViewPlace&) const = default;
};

// What the page asked for, inside a window of this size. A window that
// takes the mouse needs its view under the pointer before the page has
// said where: until then it is whole.
ViewPlace view_place(pictures::ViewSize asked, const pictures::ViewBox& box, int window_width, int window_height,
                     bool takes_mouse);

}  // namespace wombi::platform
