// A pet window's web view, placed inside the window as view_place says.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

#include "platform/view_place.h"

namespace wombi::platform {

// An RGBA window cleared to transparent under a view with no background.
void make_see_through(GtkWidget* window, WebKitWebView* view);

// Puts the view in a GtkFixed of the window's size, small at first: the page
// has nothing to show before its pet, which the host draws. Returns the fixed.
GtkWidget* hold_view(GtkWidget* window, WebKitWebView* view, int width, int height);

// Sizes and moves the view inside the GtkFixed that keeps the window's size,
// and gives the window its shapes. A view that goes small is realized anew:
// it keeps its last frame (a buffer of its size, shared with the web
// process) until it is unrealized.
void place_view(GtkWidget* window, GtkWidget* fixed, WebKitWebView* view, const ViewPlace& place);

// The window's input shape from its mouse setting; its bounding shape from
// where its view is: none at all while the view shows nothing (the
// compositor then leaves the window out wherever a picture below it
// changes), the view's box while it covers a part of the window and the
// window leaves the mouse alone, the whole window while it takes the mouse.
void apply_shapes(GtkWidget* window);

// Calls `pressed` with the button of every press on the window beside its
// view (the window took the mouse; the view covers a part of it).
void on_press_beside_view(GtkWidget* window, std::function<void(unsigned button)> pressed);

}  // namespace wombi::platform
