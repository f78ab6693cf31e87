#pragma once
#include "shell/commands.h"

namespace wombi {

// list_characters, load_character, load_character_meta, load_character_file:
// all on the main loop.
void register_characters_commands(CommandTable& table);

}  // namespace wombi
