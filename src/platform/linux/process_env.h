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

}  // namespace wombi::platform
