#pragma once
// Other windows' top edges for the pet pages: window_edges, window_top_under
// and window_rect.
#include "shell/commands.h"

namespace wombi {

Answer cmd_window_edges(App& app, const Call& call);
Answer cmd_window_top_under(App& app, const Call& call);
Answer cmd_window_rect(App& app, const Call& call);

void register_surfaces_commands(CommandTable& table);

}  // namespace wombi
