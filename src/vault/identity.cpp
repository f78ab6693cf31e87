#include "vault/identity.h"

#include "shell/args.h"
#include "shell/utf8.h"
#include "vault/client.h"
#include "vault/credentials.h"

namespace wombi {

namespace {

// A POST without a session: only the JSON content type goes with it.
Answer post_unauthenticated(const std::string& path, const std::string& body) {
  net::Request req;
  req.method = "POST";
  req.url = vault_base_url() + path;
  req.headers = {{"Content-Type", "application/json"}};
  req.body = body;
  auto reply = net::perform(req);
  if (!reply) return network_failure(reply.error());
  return read_envelope(*reply);
}

// The token of a registration or redemption reply.
Result<std::string> reply_token(const ojson& data) {
  if (data.is_object()) {
    auto tok = data.find("token");
    if (tok != data.end() && tok->is_string()) return tok->get<std::string>();
  }
  return fail("BAD_DATA", "回應缺 token");
}

int64_t reply_exp(const ojson& data) {
  auto it = data.find("exp");
  return it == data.end() ? 0 : exp_or_zero(*it);
}

bool valid_identity_stored(App& app) {
  auto id = load_identity(app);
  return id && now_ms() < id->exp;
}

}  // namespace

Answer cmd_vault_identity_status(App& app, const Call&) { return identity_status(app); }

Answer cmd_vault_device_register(App& app, const Call&) {
  if (valid_identity_stored(app)) return fail("CONFLICT", "已有開通身分；要更換請先解除連結");
  // The service hands out one grant per call: be sure it can be kept before asking.
  if (auto entry = credential_entry(app, kIdentityEntry); !entry) return entry.failure();
  auto data = post_unauthenticated("/api/v1/device/register", "{}");
  if (!data) return data.failure();
  auto token = reply_token(*data);
  if (!token) return token.failure();
  StoredIdentity id{*token, reply_exp(*data), "device", "本機裝置"};
  if (auto s = save_identity(app, id); !s) return s.failure();
  return identity_status(app);
}

Answer cmd_vault_login_start(App& app, const Call& call) {
  auto provider = arg<std::string>(call, "provider");
  if (!provider) return provider.failure();
  if (*provider != "line" && *provider != "msa" && *provider != "google")
    return fail("BAD_INPUT", "不支援的登入方式：" + *provider);
  std::string address = vault_base_url() + "/api/v1/auth/" + *provider + "/start";
  // Only web addresses go to the browser; not being able to open one is not the command's failure.
  if (address.rfind("http://", 0) == 0 || address.rfind("https://", 0) == 0) (void)app.shell().open_uri(address);
  return ojson(address);
}

Answer cmd_vault_login_redeem(App& app, const Call& call) {
  auto raw = arg<std::string>(call, "code");
  if (!raw) return raw.failure();
  std::string code = trim_unicode_space(*raw);
  if (code.empty()) return fail("BAD_INPUT", "請輸入配對碼");
  // A pairing code is good for one redemption: be sure the identity can be kept first.
  if (auto entry = credential_entry(app, kIdentityEntry); !entry) return entry.failure();
  json body{{"code", code}, {"install", install_id(app)}};
  auto data = post_unauthenticated("/api/v1/auth/redeem", body.dump());
  if (!data) return data.failure();
  auto token = reply_token(*data);
  if (!token) return token.failure();
  std::string name = "未具名";
  if (auto it = data->find("displayName"); it != data->end() && it->is_string()) name = it->get<std::string>();
  std::string kind = "line";
  if (auto it = data->find("kind"); it != data->end() && it->is_string()) kind = it->get<std::string>();
  if (kind != "line" && kind != "msa" && kind != "google") return fail("BAD_DATA", "未知的身分種類：" + kind);
  StoredIdentity id{*token, reply_exp(*data), kind, name};
  if (auto s = save_identity(app, id); !s) return s.failure();
  ojson answer;
  answer["kind"] = id.kind;
  answer["displayName"] = id.display_name;
  return answer;
}

Answer cmd_vault_identity_logout(App& app, const Call&) {
  auto entry = credential_entry(app, kIdentityEntry);
  if (!entry) return entry.failure();
  if (auto s = entry->remove(); !s) return fail("IO", "清除憑證失敗：" + s.error());
  return ojson(nullptr);
}

}  // namespace wombi
