#pragma once
// The settings of the libraries the program runs on, put in its environment
// before any of them starts, each left as the user set it. They reach the
// program's own processes only: a program the desktop starts for us (a
// browser for a link) gets none of them.
#include <gio/gio.h>

#include "platform/desktop_main.h"

namespace wombi::platform {

// Takes the settings the program made itself off what `ctx` launches.
void strip_own_environment(GAppLaunchContext* ctx);

// Starts GTK on an X display: in a Wayland session through XWayland, saying
// once that pets there meet X11 windows only. False, after one line on the
// standard error stream, when there is no X display to open.
bool open_x11_display();

}  // namespace wombi::platform
