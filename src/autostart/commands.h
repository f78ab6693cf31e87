#pragma once
#include "shell/commands.h"

namespace wombi {

// autostart_status: whether start at login is on.
Answer cmd_autostart_status(App& app, const Call& call);

void register_autostart_commands(CommandTable& table);

}  // namespace wombi
