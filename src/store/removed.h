#pragma once
// Deleting a downloaded character, and removed-characters.json: the ids the
// user asked to hide from the roster until they are installed again.
#include <filesystem>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/call.h"
#include "shell/folders.h"

namespace wombi {

// removed-characters.json in the roaming folder, or IO when that is unknown.
Result<std::filesystem::path> removed_path(const Folders& folders);
// The list in file order; empty for any problem with the file.
std::vector<std::string> load_removed(const Folders& folders);
// Writes the compact array. A file that did not read as a list of texts is
// kept aside as removed-characters.unreadable.bak first.
Status save_removed(const Folders& folders, const std::vector<std::string>& ids);
// Takes the id off the list; writes nothing when it is not on it.
void unremove_character(const Folders& folders, const std::string& id);

// Every installed folder of the id goes; `renounce` puts it on the removed list.
Answer delete_character(App& app, const std::string& character_id, bool renounce);

// vault_delete_character {characterId, renounce?}
Answer cmd_vault_delete_character(App& app, const Call& call);
// vault_removed_characters: the removed list.
Answer cmd_vault_removed_characters(App& app, const Call& call);

}  // namespace wombi
