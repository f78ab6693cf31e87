/*
 * Converts the stored link token to and from its JSON text and loads it from the credential store.
 * A loaded token may be expired; callers compare `exp` with the clock themselves.
 */
#include "vault/link_token.h"

#include <nlohmann/json.hpp>

#include "vault/credentials.h"

namespace wombi {

std::string link_token_text(const StoredToken& t) {
  nlohmann::ordered_json j;
  j["token"] = t.token;
  j["exp"] = t.exp;
  j["display_name"] = t.display_name;
  return j.dump();
}

std::optional<StoredToken> parse_link_token(const std::string& text) {
  // Strict parse: text after the object is refused.
  json j = json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto tok = j.find("token");
  auto exp = j.find("exp");
  auto name = j.find("display_name");
  if (tok == j.end() || !tok->is_string()) return std::nullopt;
  if (exp == j.end() || !exp->is_number_integer()) return std::nullopt;
  // Above INT64_MAX the conversion to int64_t below would change the value, so the text is
  // refused.
  if (exp->is_number_unsigned() && exp->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  if (name == j.end() || !name->is_string()) return std::nullopt;
  return StoredToken{tok->get<std::string>(), exp->get<int64_t>(), name->get<std::string>()};
}

// An unopenable store, a failed read, an absent entry and malformed text all give nullopt.
std::optional<StoredToken> load_link_token(App& app) {
  auto entry = credential_entry(app, kLinkTokenEntry);
  if (!entry) return std::nullopt;
  auto text = entry->read();
  if (!text || !text->has_value()) return std::nullopt;
  return parse_link_token(**text);
}

}  // namespace wombi
