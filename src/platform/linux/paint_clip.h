// Cuts the repaints of a pet window down to where its page draws.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace wombi::platform {

// The message handler a pet page posts its paint hint to.
inline constexpr const char* kPaintHintHandler = "wombiPaint";

// Sets up the clip on a pet window whose view uses this content manager.
void install_paint_clip(GtkWidget* window, WebKitUserContentManager* ucm);

// The page says where it draws only while its view covers the whole window:
// a view that covers less is repainted whole, and the hints of before are
// forgotten until the page sends new ones.
void set_view_whole(GtkWidget* window, bool whole);

}  // namespace wombi::platform
