#pragma once
#include "shell/commands.h"

namespace wombi {

// Opening the settings console from a page.
void register_console_commands(CommandTable& table);

}  // namespace wombi
