/*
 * Checks how the vault client turns an HTTP reply, or the lack of one, into an Answer holding
 * either JSON data or a failure text. The first test gives a fresh harness one stored identity and
 * one canned reply, calls vault_get, and compares the outcome with its table row. The second
 * points the base address at a closed port and expects both vault_get and vault_post to fail as
 * network errors.
 */
#include <gtest/gtest.h>

#include "vault_harness.h"

using namespace wombi;
using wombi::test::FakeReply;
using wombi::test::FakeService;
using wombi::test::kFarFuture;
using wombi::test::VaultHarness;

TEST(VaultEnvelope, RepliesAndTheirAnswers) {
  struct Case {
    const char* what;
    FakeReply reply;
    std::optional<std::string> data;  // the answer on success, as JSON text
    std::string error;         // the whole failure text, or its beginning when it ends in "…"
  };
  const std::string expired = "SESSION_EXPIRED|開通身分已過期，請重新連結";
  // A 401 wins over whatever the body says, even a body cut short, while a 500 whose body reports
  // success still succeeds. The depth rows count the enclosing object as one level: 127 arrays
  // make 128 levels and pass, 129 make 130 and fail.
  const std::vector<Case> cases = {
      {"401 with a success body", FakeReply::json(401, R"({"success":true,"data":1})"), {}, expired},
      {"401 cut short", FakeReply::cut_short(401, R"({"success":true,"data":1})", 3), {}, expired},
      {"500 with a success body", FakeReply::json(500, R"({"success":true,"data":1})"), "1", ""},
      {"data keeps the service's key order", FakeReply::json(200, R"({"data":{"z":1,"a":{"y":2,"b":3}},"success":true})"),
       R"({"z":1,"a":{"y":2,"b":3}})", ""},
      {"success without data", FakeReply::json(200, R"({"success":true})"), "null", ""},
      {"success as text, with error", FakeReply::json(200, R"({"success":"true","error":"額度已用完"})"), {},
       "額度已用完"},
      {"success as text, no error", FakeReply::json(200, R"({"success":"true"})"), {}, "請求失敗（HTTP 200）"},
      {"error that is not text", FakeReply::json(503, R"({"success":false,"error":{"m":1}})"), {},
       "請求失敗（HTTP 503）"},
      {"an array", FakeReply::json(404, "[]"), {}, "請求失敗（HTTP 404）"},
      {"an HTML page", FakeReply::text(200, "<html><body>hi</body></html>"), {}, "BAD_DATA|回應解析失敗：…"},
      {"an empty body", FakeReply::json(200, ""), {}, "BAD_DATA|回應解析失敗：…"},
      {"a body cut short", FakeReply::cut_short(200, R"({"success":true,"data":"abcdefgh"})", 12), {},
       "BAD_DATA|回應解析失敗：…"},
      {"cut short where the part read is JSON", FakeReply::cut_short(200, "12345", 3), {}, "BAD_DATA|回應解析失敗：…"},
      {"closed without a reply", FakeReply::close_without_reply(), {}, "NETWORK|連線失敗：…"},
      {"nested too deep", FakeReply::json(200, R"({"success":true,"data":)" + std::string(129, '[') + std::string(129, ']') + "}"),
       {}, "BAD_DATA|回應解析失敗：nesting deeper than 128 levels"},
      {"an error that echoes the token", FakeReply::json(500, R"({"error":"bad token tok-id"})"), {}, "bad token ***"},
      {"a body that stops inside the token", FakeReply::json(200, R"({"success":true,"data":"tok-id)"), {},
       "BAD_DATA|回應解析失敗：…"},
      {"nested to the limit", FakeReply::json(200, R"({"success":true,"data":)" + std::string(127, '[') + std::string(127, ']') + "}"),
       std::string(127, '[') + std::string(127, ']'), ""},
  };
  for (const auto& c : cases) {
    VaultHarness h;
    h.store_identity("tok-id", kFarFuture);
    h.service.on("GET", "/api/v1/probe", c.reply);
    Answer a = vault_get(h.app, "/api/v1/probe", "zh-Hant");
    if (c.data) {
      ASSERT_TRUE(a.ok()) << c.what << ": " << a.error();
      EXPECT_EQ(a->dump(), *c.data) << c.what;
      continue;
    }
    ASSERT_FALSE(a.ok()) << c.what;
    // The mark is several bytes long in UTF-8, so the lengths below are byte counts taken from the
    // string itself.
    const std::string ellipsis = "…";
    // The size test comes first because the subtraction is unsigned and would wrap for a text
    // shorter than the mark.
    if (c.error.size() > ellipsis.size() && c.error.compare(c.error.size() - ellipsis.size(), ellipsis.size(), ellipsis) == 0) {
      std::string head = c.error.substr(0, c.error.size() - ellipsis.size());
      EXPECT_EQ(a.error().rfind(head, 0), 0u) << c.what << ": " << a.error();
      // A prefix match alone would accept a failure that gives no reason after the colon.
      EXPECT_GT(a.error().size(), head.size()) << c.what << ": the reason is missing";
    } else {
      EXPECT_EQ(a.error(), c.error) << c.what;
    }
    // A parser may quote its input and a service may echo the token, so every failing row is
    // searched for it.
    EXPECT_EQ(a.error().find("tok-id"), std::string::npos) << c.what;
  }
}

TEST(VaultEnvelope, ClosedPortIsANetworkFailure) {
  VaultHarness h;
  h.store_identity("tok-id", kFarFuture);
  // This overrides the address the harness constructor set, so the request meets no listener.
  h.set_base("http://127.0.0.1:" + std::to_string(FakeService::closed_port()));
  Answer a = vault_get(h.app, "/api/v1/probe", "zh-Hant");
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().rfind("NETWORK|連線失敗：", 0), 0u) << a.error();
  EXPECT_GT(a.error().size(), std::string("NETWORK|連線失敗：").size());
  a = vault_post(h.app, "/api/v1/probe", json::object());
  EXPECT_EQ(a.error().rfind("NETWORK|連線失敗：", 0), 0u) << a.error();
}
