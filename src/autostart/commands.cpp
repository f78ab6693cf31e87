/*
 * Registers one command, which answers false also when the autostart folder is unknown.
 */
#include "autostart/commands.h"

#include "autostart/autostart.h"

namespace wombi {

Answer cmd_autostart_status(App&, const Call&) { return ojson(autostart_enabled()); }

void register_autostart_commands(CommandTable& table) { table.sync("autostart_status", cmd_autostart_status); }

}  // namespace wombi
