// Our own windows' X ids, read from GDK. Kept apart from the XCB code:
// gdkx.h pulls in Xlib, whose macros clash with our names.
#include "platform/linux/gtk_shell.h"
#include "platform/linux/picture_windows.h"
#include "platform/linux/x11_desktop.h"

#include <gdk/gdkx.h>
#undef Status

namespace wombi::platform {

std::vector<uint64_t> shell_window_ids(const GtkShell& shell) {
  std::vector<uint64_t> out;
  for (const auto& label : shell.window_labels()) {
    GtkWidget* w = shell.native_window(label);
    GdkWindow* gw = w ? gtk_widget_get_window(w) : nullptr;
    if (gw && GDK_IS_X11_WINDOW(gw)) out.push_back(gdk_x11_window_get_xid(gw));
  }
  return out;
}

uint64_t x11_window_of(GtkWidget* window) {
  GdkWindow* gw = window ? gtk_widget_get_window(window) : nullptr;
  return gw && GDK_IS_X11_WINDOW(gw) ? gdk_x11_window_get_xid(gw) : 0;
}

void repick_pointer_window() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  Display* x = gdk_x11_display_get_xdisplay(display);
  // There and back by one pixel: two motions, the pointer where it was.
  XWarpPointer(x, None, None, 0, 0, 0, 0, 1, 0);
  XWarpPointer(x, None, None, 0, 0, 0, 0, -1, 0);
  XFlush(x);
}

}  // namespace wombi::platform
