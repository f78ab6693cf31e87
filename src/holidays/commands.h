#pragma once
#include "shell/commands.h"

namespace wombi {

// holidays_get: on the worker pool (it may wait for the network).
void register_holidays_commands(CommandTable& table);

Answer cmd_holidays_get(App& app, const Call& call);

}  // namespace wombi
