/*
 * Binds four command names to their handlers; cmd_menu_action blocks on the main loop, so it is
 * not registered as sync.
 */
#include "slots/commands.h"

#include "slots/picks.h"
#include "slots/tray_menu.h"

namespace wombi {

void register_slots_commands(CommandTable& table) {
  table.sync("startup_picks", cmd_startup_picks);
  table.sync("refresh_tray", cmd_refresh_tray);
  table.sync("tray_update_badge", cmd_tray_update_badge);
  table.async_quick("menu_action", cmd_menu_action);
}

}  // namespace wombi
