/*
 * Declares the function that adds the appinfo commands to the table.
 */
#pragma once
#include "shell/commands.h"

namespace wombi {

void register_appinfo_commands(CommandTable& table);

}  // namespace wombi
