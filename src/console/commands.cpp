/*
 * Registers open_settings through async_quick, with cmd_open_settings as its handler.
 */
#include "console/commands.h"

#include "console/console.h"

namespace wombi {

void register_console_commands(CommandTable& table) { table.async_quick("open_settings", cmd_open_settings); }

}  // namespace wombi
