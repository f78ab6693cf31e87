#pragma once
// The program's whole command table.
#include "shell/commands.h"

namespace wombi {

// Every command the program has, with the after-effects that tie areas together.
CommandTable all_commands();

}  // namespace wombi
