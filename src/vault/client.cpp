#include "vault/client.h"

#include <atomic>
#include <chrono>
#include <cstdlib>

#include "settings/locale.h"
#include "shell/json_depth.h"
#include "shell/utf8.h"
#include "vault/credentials.h"
#include "vault/link_token.h"

namespace wombi {

std::string vault_base_url() {
  const char* v = std::getenv(kVaultBaseEnv);
  if (v && valid_utf8(v)) return v;
  return kBuiltinVaultBase;
}

namespace {
std::atomic<int64_t (*)()> g_test_clock{nullptr};
}  // namespace

void set_clock_for_tests(int64_t (*clock)()) { g_test_clock = clock; }

int64_t now_ms() {
  if (auto clock = g_test_clock.load()) return clock();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : static_cast<int64_t>(ms);
}

Result<std::string> require_session(App& app) {
  int64_t now = now_ms();
  if (auto id = load_identity(app); id && now < id->exp) return id->token;
  auto link = load_link_token(app);
  if (link && now < link->exp) return link->token;
  if (link) return fail("SESSION_EXPIRED", kSessionExpiredText);
  return fail("NOT_LINKED", kNotLinkedText);
}

Failure network_failure(const std::string& reason) { return fail("NETWORK", "連線失敗：" + reason); }

Answer read_envelope(const net::Response& reply) {
  if (reply.status == 401) return fail("SESSION_EXPIRED", kSessionExpiredText);
  if (reply.body_error) return fail("BAD_DATA", "回應解析失敗：" + *reply.body_error);
  // The service's data is handed on as it came, its key order included.
  if (json_nests_deeper_than(reply.body)) return fail("BAD_DATA", "回應解析失敗：" + json_too_deep_reason());
  ojson v;
  try {
    v = ojson::parse(reply.body);
  } catch (const ojson::exception& e) {
    return fail("BAD_DATA", std::string("回應解析失敗：") + e.what());
  }
  if (v.is_object()) {
    auto ok = v.find("success");
    if (ok != v.end() && ok->is_boolean() && ok->get<bool>()) {
      auto data = v.find("data");
      return data == v.end() ? ojson(nullptr) : *data;
    }
    auto err = v.find("error");
    if (err != v.end() && err->is_string()) return Failure{err->get<std::string>()};
  }
  return Failure{"請求失敗（HTTP " + std::to_string(reply.status) + "）"};
}

namespace {

Answer send_authenticated(const std::string& token, net::Request req) {
  req.headers.insert(req.headers.begin(), {"Authorization", "Bearer " + token});
  auto reply = net::perform(req);
  if (!reply) return network_failure(reply.error());
  return read_envelope(*reply);
}

}  // namespace

Answer vault_get(App& app, const std::string& path, const std::string& language) {
  auto token = require_session(app);
  if (!token) return token.failure();
  net::Request req;
  req.method = "GET";
  req.url = vault_base_url() + path;
  req.headers = {{"Accept-Language", language}};
  return send_authenticated(*token, std::move(req));
}

Answer vault_post(App& app, const std::string& path, const json& body) {
  auto token = require_session(app);
  if (!token) return token.failure();
  net::Request req;
  req.method = "POST";
  req.url = vault_base_url() + path;
  req.headers = {{"Accept-Language", ui_language()}, {"Content-Type", "application/json"}};
  req.body = body.dump();
  return send_authenticated(*token, std::move(req));
}

}  // namespace wombi
