#pragma once
// The maker's web service as every request sees it: the base address, the
// session token, the two authenticated calls and the reply envelope.
#include <cstdint>
#include <string>

#include "net/http.h"
#include "shell/app.h"
#include "shell/call.h"

namespace wombi {

inline constexpr const char* kVaultBaseEnv = "WOMBI_VAULT_BASE_URL";
inline constexpr const char* kBuiltinVaultBase = "https://services.perchling.app";

inline constexpr const char* kNotLinkedText =
    "尚未連結：在設定主控台「連結」分頁建立開通身分（本機開通或帳號登入）";
inline constexpr const char* kSessionExpiredText = "開通身分已過期，請重新連結";

// WOMBI_VAULT_BASE_URL read anew at every call, used unchanged when it is valid
// UTF-8; otherwise the built-in address.
std::string vault_base_url();

// Unix milliseconds; 0 when the clock stands before 1970.
int64_t now_ms();
// Tests: a clock to use instead of the system's; nullptr restores it.
void set_clock_for_tests(int64_t (*clock)());

// The bearer token of a valid identity, else of a valid chat-game link;
// otherwise SESSION_EXPIRED (an expired link exists) or NOT_LINKED.
Result<std::string> require_session(App& app);

// The reply's `data` (null when absent), or the failure the reply stands for.
Answer read_envelope(const net::Response& reply);

// "NETWORK|連線失敗：" and the transport's reason.
Failure network_failure(const std::string& reason);

// The text with every occurrence of `token` masked as "***": failure texts
// of requests that carry a token pass through here.
std::string without_token(std::string text, const std::string& token);
Failure without_token(const Failure& f, const std::string& token);

// Authenticated GET with the given Accept-Language; a reply body past
// `max_body` is refused as a network failure.
Answer vault_get(App& app, const std::string& path, const std::string& language,
                 uint64_t max_body = net::kDefaultMaxBody);
// Authenticated POST of `body` as compact JSON, in the current interface language.
Answer vault_post(App& app, const std::string& path, const json& body);

}  // namespace wombi
