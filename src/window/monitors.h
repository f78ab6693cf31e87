#pragma once
// Plain monitor arithmetic for the geometry commands.
#include <vector>

#include "platform/desktop.h"

namespace wombi {

// Index of the monitor holding the largest share of `r`; when `r` touches
// none, the monitor closest to it. -1 for an empty list. Ties go to the
// earlier monitor.
int nearest_monitor(const std::vector<platform::Monitor>& monitors, const platform::PhysRect& r);

}  // namespace wombi
