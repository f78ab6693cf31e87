/*
 * Binds the names pages use for listing and loading characters to their handlers, through the
 * table's sync registration.
 */
#include "characters/commands.h"

#include "characters/characters.h"

namespace wombi {

void register_characters_commands(CommandTable& table) {
  table.sync("list_characters", cmd_list_characters);
  table.sync("load_character", cmd_load_character);
  table.sync("load_character_meta", cmd_load_character_meta);
  table.sync("load_character_file", cmd_load_character_file);
}

}  // namespace wombi
