#include "shell/commands.h"

#include "shell/open_url.h"

namespace wombi {

CommandTable all_commands() {
  CommandTable t;
  register_shell_commands(t);
  return t;
}

}  // namespace wombi
