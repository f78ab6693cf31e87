/*
 * Enters the URL-opening command into the table as a main-loop command.
 */
#include "shell/commands.h"

#include "shell/open_url.h"

namespace wombi {

void register_shell_commands(CommandTable& table) {
  table.sync("open_url", cmd_open_url);
}

}  // namespace wombi
