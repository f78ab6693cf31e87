#pragma once
#include "shell/commands.h"

namespace wombi {

// Character install, deletion, the removed list, the service's character list
// and the display cache.
void register_store_commands(CommandTable& table);

}  // namespace wombi
