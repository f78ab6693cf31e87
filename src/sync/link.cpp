#include "sync/link.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>

#include "shell/args.h"
#include "shell/utf8.h"
#include "sync/client.h"
#include "vault/client.h"
#include "vault/identity.h"

namespace wombi {

Result<CredentialEntry> link_token_entry(App& app) { return credential_entry(app, kLinkTokenEntry); }

std::string normalise_pairing_code(const std::string& typed) {
  std::string trimmed = trim_unicode_space(typed);
  std::string upper;
  icu::StringByteSink<std::string> sink(&upper);
  UErrorCode status = U_ZERO_ERROR;
  // The root locale: the same mapping whatever language the desktop runs in (no Turkish dotted I).
  icu::CaseMap::utf8ToUpper("", 0, icu::StringPiece(trimmed.data(), static_cast<int32_t>(trimmed.size())), sink,
                            nullptr, status);
  // Codes reach us through the JSON reader, so they are well-formed UTF-8 and this does not fail.
  if (U_FAILURE(status)) return trimmed;
  return upper;
}

Result<StoredToken> parse_redeem_reply(const std::string& body) {
  auto parsed = parse_reply_json(body, true);
  if (!parsed) return parsed.failure();
  const ojson& v = *parsed;
  if (!v.is_object()) return Failure{"the reply is not an object"};
  StoredToken link;
  auto tok = v.find("token");
  if (tok == v.end()) return Failure{"missing field `token`"};
  if (!tok->is_string()) return Failure{"`token` is not a text"};
  link.token = tok->get<std::string>();
  auto exp = v.find("exp");
  if (exp == v.end()) return Failure{"missing field `exp`"};
  // A JSON integer only: a fraction or an exponent reads as a floating-point number.
  bool fits = exp->is_number_integer() &&
              !(exp->is_number_unsigned() && exp->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX));
  if (!fits) return Failure{"`exp` is not a signed 64-bit integer"};
  link.exp = exp->get<int64_t>();
  if (auto name = v.find("displayName"); name != v.end() && !name->is_null()) {
    if (!name->is_string()) return Failure{"`displayName` is not a text"};
    link.display_name = name->get<std::string>();
  }
  return link;
}

ojson link_status(bool logged_in, const std::string& display_name, int64_t exp) {
  ojson s;
  s["loggedIn"] = logged_in;
  s["displayName"] = display_name;
  s["exp"] = exp;
  return s;
}

Answer cmd_pet_link(App& app, const Call& call) {
  auto typed = arg<std::string>(call, "code");
  if (!typed) return typed.failure();
  std::string code = normalise_pairing_code(*typed);
  if (code.empty()) return fail("BAD_INPUT", "請輸入配對碼");
  // A pairing code is good for one redemption: be sure the link can be kept first.
  auto entry = link_token_entry(app);
  if (!entry) return entry.failure();

  net::Request req;
  req.method = "POST";
  req.url = game_base_url() + "/api/pets/link/redeem";
  req.headers = {{"Content-Type", "application/json"}};
  req.body = json{{"code", code}}.dump();
  auto reply = net::perform(req);
  if (!reply) return network_failure(reply.error());
  // A 401 here is the service refusing the code, not a session running out.
  if (reply->status < 200 || reply->status > 299) return Failure{game_error_text(*reply)};
  if (reply->body_error) return fail("BAD_DATA", "回應解析失敗：" + *reply->body_error);
  auto link = parse_redeem_reply(reply->body);
  if (!link) return fail("BAD_DATA", "回應解析失敗：" + link.error());

  if (auto s = entry->write(link_token_text(*link)); !s) return fail("IO", "寫入憑證庫失敗：" + s.error());
  // Linked as the service said, even with an `exp` already past: pet_status tells the truth.
  return link_status(true, link->display_name, link->exp);
}

Answer cmd_pet_status(App& app, const Call&) {
  auto link = load_link_token(app);
  if (link && now_ms() < link->exp) return link_status(true, link->display_name, link->exp);
  return link_status(false, "", 0);
}

Answer cmd_pet_logout(App& app, const Call&) {
  auto entry = link_token_entry(app);
  if (!entry) return entry.failure();
  if (auto s = entry->remove(); !s) return fail("IO", "清除憑證失敗：" + s.error());
  return ojson(nullptr);
}

}  // namespace wombi
