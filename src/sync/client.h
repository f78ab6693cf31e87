#pragma once
// The chat-game service as every request sees it: its base address, the two
// requests that carry the link token, and how a reply becomes an answer.
#include <string>

#include "net/http.h"
#include "shell/app.h"
#include "shell/call.h"

namespace wombi {

inline constexpr const char* kGameBaseEnv = "WOMBI_BASE_URL";
inline constexpr const char* kBuiltinGameBase = "https://furlow.mossbell.app";

inline constexpr const char* kGameNotLinkedText = "尚未連結，請先在 LINE 產生配對碼";
inline constexpr const char* kGameExpiredText = "連動已過期，請重新連結";

// WOMBI_BASE_URL read anew at every call, used unchanged when it is valid
// UTF-8; otherwise the built-in address.
std::string game_base_url();

// Requests with the stored link's bearer token. No link: NOT_LINKED; an
// expired one: SESSION_EXPIRED; neither sends anything. A 2xx reply's JSON
// value is the answer as it came.
Answer game_get(App& app, const std::string& path);
Answer game_post(App& app, const std::string& path, const json& body);

// What a reply with a failing status says: its `error` text, else
// "請求失敗（HTTP N）". No code in front.
std::string game_error_text(const net::Response& reply);

// A 2xx reply's body as JSON, or BAD_DATA "回應解析失敗：" and the reason.
Answer read_game_body(const net::Response& reply);

// A reply body as JSON, with a nesting limit (answers are serialised
// recursively later on); with `unique_keys`, a member of the top-level object
// named twice is refused. A failure is the reader's reason, without the
// excerpt of the text it stopped at: that excerpt may hold a token.
Result<ojson> parse_reply_json(const std::string& body, bool unique_keys = false);

}  // namespace wombi
