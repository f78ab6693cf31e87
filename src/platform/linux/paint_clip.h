// Cuts the repaints of a pet window down to where its page draws.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace wombi::platform {

// The message handler a pet page posts its paint hint to.
inline constexpr const char* kPaintHintHandler = "wombiPaint";

// Sets up the clip on a pet window whose view uses this content manager.
void install_paint_clip(GtkWidget* window, WebKitUserContentManager* ucm);

}  // namespace wombi::platform
