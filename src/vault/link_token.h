#pragma once
// The chat-game link as the credential store keeps it.
#include <cstdint>
#include <optional>
#include <string>

#include "shell/app.h"

namespace wombi {

struct StoredToken {
  std::string token;
  int64_t exp = 0;
  std::string display_name;
};

// Compact JSON, keys in the order token, exp, display_name.
std::string link_token_text(const StoredToken& t);
std::optional<StoredToken> parse_link_token(const std::string& text);

// The stored link, or none when its entry is missing or unreadable. Read anew at every call.
std::optional<StoredToken> load_link_token(App& app);

}  // namespace wombi
