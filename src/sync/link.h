#pragma once
// Linking the chat-game pet: the pairing code, the stored link and the three
// link commands.
#include <string>

#include "net/http.h"
#include "shell/app.h"
#include "shell/call.h"
#include "vault/credentials.h"
#include "vault/link_token.h"

namespace wombi {

// The entry "mossbell-device-token", or IO "開啟憑證庫失敗：" and the store's reason.
Result<CredentialEntry> link_token_entry(App& app);

// A typed pairing code as the service wants it: Unicode white space trimmed
// from both ends, then upper-cased with full case mapping ("straße" -> "STRASSE").
std::string normalise_pairing_code(const std::string& typed);

// The link a successful pairing reply grants, or the reason it is none.
Result<StoredToken> parse_redeem_reply(const std::string& body);

// LinkStatus {loggedIn, displayName, exp}, keys in that order.
ojson link_status(bool logged_in, const std::string& display_name, int64_t exp);

Answer cmd_pet_link(App& app, const Call& call);
Answer cmd_pet_status(App& app, const Call& call);
Answer cmd_pet_logout(App& app, const Call& call);

}  // namespace wombi
