#include "sync/client.h"

#include <cstdlib>

#include "shell/json_read.h"
#include "shell/utf8.h"
#include "vault/client.h"
#include "vault/link_token.h"

namespace wombi {

namespace {

// Far deeper than any reply the pages read, far shallower than what the
// recursive copy and dump of an answer can take on a thread's stack.
constexpr size_t kMaxReplyDepth = 512;

// The stored link's token, or the failure that stops the request before it is sent.
Result<std::string> link_token_for_request(App& app) {
  auto link = load_link_token(app);
  if (!link) return fail("NOT_LINKED", kGameNotLinkedText);
  if (link->exp <= now_ms()) return fail("SESSION_EXPIRED", kGameExpiredText);
  return link->token;
}

Answer send(App& app, net::Request req) {
  auto token = link_token_for_request(app);
  if (!token) return token.failure();
  req.headers.insert(req.headers.begin(), {"Authorization", "Bearer " + *token});
  // Redirects are not followed: the bearer token goes to the base address and nowhere else.
  req.follow_redirects = false;
  auto reply = net::perform(req);
  // A failure text never shows the token it was made with, even when the
  // service echoes it back.
  if (!reply) return without_token(network_failure(reply.error()), *token);
  if (reply->status == 401) return fail("SESSION_EXPIRED", kGameExpiredText);
  if (reply->status >= 200 && reply->status <= 299) {
    Answer body = read_game_body(*reply);
    if (!body) return without_token(body.failure(), *token);
    return body;
  }
  return Failure{without_token(game_error_text(*reply), *token)};
}

}  // namespace

std::string game_base_url() {
  const char* v = std::getenv(kGameBaseEnv);
  if (v && valid_utf8(v)) return v;
  return kBuiltinGameBase;
}

Result<ojson> parse_reply_json(const std::string& body, bool unique_keys) {
  return read_reply_json(body, ReplyReading{kMaxReplyDepth, unique_keys});
}

Answer read_game_body(const net::Response& reply) {
  if (reply.body_error) return fail("BAD_DATA", "回應解析失敗：" + *reply.body_error);
  // An empty body (a 204 among them) is not JSON, so it is no answer either.
  auto value = parse_reply_json(reply.body);
  if (!value) return fail("BAD_DATA", "回應解析失敗：" + value.error());
  return std::move(*value);
}

std::string game_error_text(const net::Response& reply) {
  if (!reply.body_error) {
    json body = json::parse(reply.body, nullptr, false);
    if (body.is_object()) {
      auto err = body.find("error");
      if (err != body.end() && err->is_string()) return err->get<std::string>();
    }
  }
  return "請求失敗（HTTP " + std::to_string(reply.status) + "）";
}

Answer game_get(App& app, const std::string& path) {
  net::Request req;
  req.method = "GET";
  req.url = game_base_url() + path;
  return send(app, std::move(req));
}

Answer game_post(App& app, const std::string& path, const json& body) {
  net::Request req;
  req.method = "POST";
  req.url = game_base_url() + path;
  req.headers = {{"Content-Type", "application/json"}};
  req.body = body.dump();
  return send(app, std::move(req));
}

}  // namespace wombi
