#pragma once
#include "shell/commands.h"

namespace wombi {

// Character install, deletion, the removed list and the service's character list.
void register_store_commands(CommandTable& table);

}  // namespace wombi
