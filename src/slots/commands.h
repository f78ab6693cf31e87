#pragma once
#include "shell/commands.h"

namespace wombi {

// startup_picks, refresh_tray, tray_update_badge on the main loop; menu_action
// on the worker pool (it waits for the main loop to run the action).
void register_slots_commands(CommandTable& table);

}  // namespace wombi
