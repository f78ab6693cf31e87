#pragma once
// The web service's character list for the current identity, and which
// characters on this machine it offers something newer for.
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/call.h"
#include "shell/folders.h"

namespace wombi {

// GET /api/v1/characters in the interface language: the reply's data (an
// array of ServiceCharacter records, as the service sent them).
Answer service_characters(App& app);

// The keys of `actions` in manifest.json of the highest installed revision;
// empty when there is none or it cannot be read.
std::vector<std::string> installed_action_names(const Folders& folders, const std::string& id);
// The texts of actions.base, then of actions.extra, of a ServiceCharacter.
std::vector<std::string> service_action_names(const ojson& record);

// The ids, in list order, of local characters the list offers a higher
// revision of, or (for a downloaded one) an action not installed yet.
std::vector<std::string> pending_from_list(const Folders& folders, const ojson& list);

// pending_updates: {characters: [...]}; never fails.
Answer cmd_pending_updates(App& app, const Call& call);
// vault_list_characters: the service's character list.
Answer cmd_vault_list_characters(App& app, const Call& call);

}  // namespace wombi
