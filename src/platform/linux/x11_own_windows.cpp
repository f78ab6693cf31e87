// Our own windows' X ids, read from GDK. Kept apart from the XCB code:
// gdkx.h pulls in Xlib, whose macros clash with our names.
#include "platform/linux/gtk_shell.h"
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

}  // namespace wombi::platform
