#pragma once
#include "shell/commands.h"

namespace wombi {

// system_stats: SystemStats {cpu, ram, gpu} of the machine; never fails.
Answer cmd_system_stats(App& app, const Call& call);

// system_stats runs on the main loop: it reads a few small kernel files.
void register_stats_commands(CommandTable& table);

}  // namespace wombi
