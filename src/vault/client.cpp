/*
 * Carries authenticated requests to the web service and turns replies into answers. vault_get and
 * vault_post first obtain a token from require_session, build the request, and pass both to
 * send_authenticated, which adds the bearer header, performs the call and reads the envelope.
 * Expiry is judged against now_ms, which tests can replace with their own clock.
 */
#include "vault/client.h"

#include <atomic>
#include <chrono>
#include <cstdlib>

#include "settings/locale.h"
#include "shell/json_read.h"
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
// Atomic, so a test may swap the clock while other threads read the time.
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

// The identity wins over the link, and an expired or unreadable identity falls through to it. A
// token counts as valid strictly before `exp`, in Unix milliseconds: at now == exp it has expired.
// An expired identity with no stored link gives NOT_LINKED.
Result<std::string> require_session(App& app) {
  int64_t now = now_ms();
  if (auto id = load_identity(app); id && now < id->exp) return id->token;
  auto link = load_link_token(app);
  if (link && now < link->exp) return link->token;
  if (link) return fail("SESSION_EXPIRED", kSessionExpiredText);
  return fail("NOT_LINKED", kNotLinkedText);
}

Failure network_failure(const std::string& reason) { return fail("NETWORK", "連線失敗：" + reason); }

// An empty token would match at every position and the loop would not end, hence the early return.
// Resuming three characters on skips the mask just written, so a token made of asterisks cannot
// match it again.
std::string without_token(std::string text, const std::string& token) {
  if (token.empty()) return text;
  for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + 3))
    text.replace(at, token.size(), "***");
  return text;
}

Failure without_token(const Failure& f, const std::string& token) { return Failure{without_token(f.text, token)}; }

// A 401 is answered before the body is considered, so it means an expired session whatever the
// body holds. After that the envelope decides, not the status: `success` must be the boolean true
// for `data` to be returned. Otherwise a string `error` becomes the failure text unchanged, and
// the HTTP status is reported when there is none.
Answer read_envelope(const net::Response& reply) {
  if (reply.status == 401) return fail("SESSION_EXPIRED", kSessionExpiredText);
  if (reply.body_error) return fail("BAD_DATA", "回應解析失敗：" + *reply.body_error);
  // The service's data is handed on as it came, its key order included.
  auto parsed = read_reply_json(reply.body);
  if (!parsed) return fail("BAD_DATA", "回應解析失敗：" + parsed.error());
  ojson& v = *parsed;
  if (v.is_object()) {
    auto ok = v.find("success");
    if (ok != v.end() && ok->is_boolean() && ok->get<bool>()) {
      auto data = v.find("data");
      return data == v.end() ? ojson(nullptr) : std::move(*data);
    }
    auto err = v.find("error");
    if (err != v.end() && err->is_string()) return Failure{err->get<std::string>()};
  }
  return Failure{"請求失敗（HTTP " + std::to_string(reply.status) + "）"};
}

namespace {

// A failure text never shows the token, even when the service echoes it.
Answer send_authenticated(const std::string& token, net::Request req) {
  req.headers.insert(req.headers.begin(), {"Authorization", "Bearer " + token});
  auto reply = net::perform(req);
  // Masked here too, since the transport's reason is text this code does not control.
  if (!reply) return without_token(network_failure(reply.error()), token);
  Answer answer = read_envelope(*reply);
  if (!answer) return without_token(answer.failure(), token);
  return answer;
}

}  // namespace

Answer vault_get(App& app, const std::string& path, const std::string& language, uint64_t max_body) {
  auto token = require_session(app);
  // Without a session the call ends here and no request is sent.
  if (!token) return token.failure();
  net::Request req;
  req.method = "GET";
  req.url = vault_base_url() + path;
  req.headers = {{"Accept-Language", language}};
  req.max_body = max_body;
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
