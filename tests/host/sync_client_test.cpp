/*
 * Drives the game client against a fake HTTP service and checks what callers get back and what
 * went over the wire. Each SyncHarness points the base address at its own FakeService; a test
 * stores a link, scripts a reply for a method and path, makes a call and then reads the service's
 * request log. The client tests cover replies, redirects and the base address, the command tests
 * the request built from the arguments and the refusals that must come before anything is sent.
 */
#include <gtest/gtest.h>

#include "sync/commands.h"
#include "sync_harness.h"

using namespace wombi;
using wombi::test::FakeReply;
using wombi::test::FakeService;
using wombi::test::SyncHarness;

namespace {

constexpr int64_t kFarFuture = 4102444800000;
// The reply cases below spell this token out, and the leak check searches for its start, so all of
// them change together.
const char* kToken = "game-tok-1";
const char* kMe = "/api/pets/me";

FakeReply redirect_to(const std::string& where) {
  FakeReply r = FakeReply::json(302, "");
  r.headers.emplace_back("Location", where);
  return r;
}

}  // namespace

TEST(SyncClient, RepliesAndTheirAnswers) {
  struct Case {
    const char* what;
    FakeReply reply;
    std::optional<std::string> answer;  // as JSON text
    std::string error;                  // the whole failure text, or its beginning when it ends in "…"
  };
  const std::string bad = "BAD_DATA|回應解析失敗：";
  // A 2xx body may be any JSON value and is passed on in its own key order; one that does not
  // parse is BAD_DATA. 401 gives a fixed text whatever its body says. Other failed statuses show
  // the body's error when it is a text, with the token masked, and otherwise the status number; a
  // 400 cut short falls there too. The nesting case has 600 levels against a limit of 512.
  const std::vector<Case> cases = {
      {"an array", FakeReply::json(200, "[1,2]"), "[1,2]", ""},
      {"a number", FakeReply::json(200, "3"), "3", ""},
      {"null", FakeReply::json(200, "null"), "null", ""},
      {"a text", FakeReply::json(200, R"("早")"), R"("早")", ""},
      {"no pet yet", FakeReply::json(200, R"({"pet":null})"), R"({"pet":null})", ""},
      {"the service's key order", FakeReply::json(201, R"({"z":1,"a":{"y":[2,{"c":3,"b":4}]}})"),
       R"({"z":1,"a":{"y":[2,{"c":3,"b":4}]}})", ""},
      {"an envelope is not unwrapped", FakeReply::json(200, R"({"success":false,"error":"x"})"),
       R"({"success":false,"error":"x"})", ""},
      {"204 without a body", FakeReply::json(204, ""), {}, bad + "…"},
      {"empty 200", FakeReply::json(200, ""), {}, bad + "…"},
      {"an HTML page", FakeReply::text(200, "<html></html>"), {}, bad + "…"},
      {"cut short", FakeReply::cut_short(200, R"({"pet":{"name":"abcdefgh"}})", 12), {}, bad + "…"},
      {"nested too deep", FakeReply::json(200, std::string(600, '[') + std::string(600, ']')), {},
       bad + "nesting deeper than 512 levels"},
      {"401 with a body", FakeReply::json(401, R"({"error":"token revoked"})"), {},
       "SESSION_EXPIRED|連動已過期，請重新連結"},
      {"409 with an error text", FakeReply::json(409, R"({"error":"牠已經吃飽了"})"), {}, "牠已經吃飽了"},
      {"409 whose error is a number", FakeReply::json(409, R"({"error":409})"), {}, "請求失敗（HTTP 409）"},
      {"500 that is not JSON", FakeReply::text(500, "Internal Server Error"), {}, "請求失敗（HTTP 500）"},
      {"404 with an array", FakeReply::json(404, "[]"), {}, "請求失敗（HTTP 404）"},
      {"400 cut short", FakeReply::cut_short(400, R"({"error":"abcdefgh"})", 12), {}, "請求失敗（HTTP 400）"},
      {"an error that echoes the token", FakeReply::json(403, R"({"error":"token game-tok-1 is banned"})"), {},
       "token *** is banned"},
      {"a body that stops inside the token", FakeReply::json(200, R"({"echo":"game-tok-1)"), {}, bad + "…"},
      {"closed without a reply", FakeReply::close_without_reply(), {}, "NETWORK|連線失敗：…"},
  };
  for (const auto& c : cases) {
    for (const char* method : {"GET", "POST"}) {
      // A fresh harness for each pass, so the log starts empty and a count of 1 means that nothing
      // was retried, even after a failure.
      SyncHarness h;
      h.store_link(kToken, kFarFuture);
      h.service.on(method, kMe, c.reply);
      std::string what = std::string(c.what) + " (" + method + ")";
      Answer a = std::string(method) == "GET" ? game_get(h.app, kMe) : game_post(h.app, kMe, json::object());
      EXPECT_EQ(h.service.requests().size(), 1u) << what;
      if (c.answer) {
        ASSERT_TRUE(a.ok()) << what << ": " << a.error();
        EXPECT_EQ(a->dump(), *c.answer) << what;
        continue;
      }
      ASSERT_FALSE(a.ok()) << what;
      const std::string ellipsis = "…";
      if (c.error.ends_with(ellipsis)) {
        // Sizes count bytes, so the ellipsis is cut off by its encoded length. The reason after
        // the head is not pinned; the test just asks that there is one.
        std::string head = c.error.substr(0, c.error.size() - ellipsis.size());
        EXPECT_TRUE(a.error().starts_with(head)) << what << ": " << a.error();
        EXPECT_GT(a.error().size(), head.size()) << what << ": the reason is missing";
      } else {
        EXPECT_EQ(a.error(), c.error) << what;
      }
      // Searching for the start of the token also catches a message that quotes the piece of body
      // where parsing stopped.
      EXPECT_EQ(a.error().find("game-tok"), std::string::npos) << what << ": " << a.error();
      // Not even a 401 removes the record; Mochi is the name store_link fills in by default.
      EXPECT_EQ(h.stored(), link_token_text({kToken, kFarFuture, "Mochi"})) << what << ": the link stays";
    }
  }
}

TEST(SyncClient, RedirectsAreNotFollowed) {
  FakeService elsewhere;
  // The other host would answer properly, so a client that followed the redirect would succeed
  // here and leave a request in this log.
  elsewhere.on("GET", kMe, FakeReply::json(200, R"({"pet":null})"));
  // One absolute address on another host and one path on the same service: neither is followed,
  // and 302 is reported like other failed statuses.
  for (const std::string& where : {elsewhere.base_url() + kMe, std::string("/api/pets/roster")}) {
    SyncHarness h;
    h.store_link(kToken, kFarFuture);
    h.service.on("GET", kMe, redirect_to(where));
    h.service.on("GET", "/api/pets/roster", FakeReply::json(200, "[]"));
    Answer a = h.call("fetch_pet_me");
    ASSERT_FALSE(a.ok()) << where;
    EXPECT_EQ(a.error(), "請求失敗（HTTP 302）") << where;
    EXPECT_EQ(h.service.requests().size(), 1u) << where;
  }
  EXPECT_TRUE(elsewhere.requests().empty()) << "the token went to another host";
}

TEST(SyncClient, BaseAddressIsUsedUnchanged) {
  SyncHarness h;
  h.store_link(kToken, kFarFuture);
  // Base and path are joined as they stand: a base ending in / plus /api/pets/me asks for
  // //api/pets/me.
  h.service.on("GET", "//api/pets/me", FakeReply::json(200, "1"));

  h.set_base(h.service.base_url() + "/");
  ASSERT_TRUE(h.call("fetch_pet_me").ok());
  EXPECT_EQ(h.service.requests().at(0).target, "//api/pets/me");

  // A variable set to an empty text counts as set, so the built-in address does not step in and
  // the call fails for want of a host.
  h.set_base("");
  EXPECT_EQ(game_base_url(), "");
  Answer a = h.call("fetch_pet_me");
  ASSERT_FALSE(a.ok());
  EXPECT_TRUE(a.error().starts_with("NETWORK|連線失敗：")) << a.error();

  h.set_base("http://127.0.0.1:" + std::to_string(FakeService::closed_port()));
  EXPECT_TRUE(h.call("pet_link", json{{"code", "a"}}).error().starts_with("NETWORK|連線失敗："));

  // A file address must fail as a connection error and not be read as a reply.
  h.set_base("file:///etc/hostname");
  EXPECT_TRUE(h.call("pet_feed").error().starts_with("NETWORK|連線失敗："));

  // These bytes are not valid UTF-8, and such a value gives the built-in address, as an unset one
  // does. From here on no command is called, since it would go to that address.
  h.set_base("http://127.0.0.1:1/\xff\xfe");
  EXPECT_EQ(game_base_url(), kBuiltinGameBase);
  unsetenv(kGameBaseEnv);
  EXPECT_EQ(game_base_url(), kBuiltinGameBase);
  // Length, scheme and ending pin the constant without spelling it out. A trailing slash would
  // double the one that starts each path.
  EXPECT_EQ(std::string(kBuiltinGameBase).size(), 27u);
  EXPECT_TRUE(std::string(kBuiltinGameBase).starts_with("https://"));
  EXPECT_FALSE(std::string(kBuiltinGameBase).ends_with("/"));
  EXPECT_EQ(h.service.requests().size(), 1u);
}

TEST(SyncCommands, EachSendsItsRequestWithTheToken) {
  struct Case {
    const char* cmd;
    json args;
    const char* method;
    const char* path;
    const char* body;  // as sent; nullptr for none
  };
  // A POST without arguments still sends {}. A missing or null kind becomes dummy, while given
  // texts go out untrimmed. A null species is left out of the body, but an empty text is kept.
  // Body keys are in alphabetical order, not in the order of the arguments.
  const std::vector<Case> cases = {
      {"fetch_pet_me", json::object(), "GET", "/api/pets/me", nullptr},
      {"fetch_pet_roster", json::object(), "GET", "/api/pets/roster", nullptr},
      {"fetch_fortune", json::object(), "GET", "/api/pets/fortune", nullptr},
      {"friend_list", json::object(), "GET", "/api/pets/friends", nullptr},
      {"pet_feed", json::object(), "POST", "/api/pets/feed", "{}"},
      {"pet_interact", json::object(), "POST", "/api/pets/interact", "{}"},
      {"friend_messages_read", json::object(), "POST", "/api/pets/friend/messages/read", "{}"},
      {"pet_train", json::object(), "POST", "/api/pets/train", R"({"kind":"dummy"})"},
      {"pet_train", {{"kind", nullptr}}, "POST", "/api/pets/train", R"({"kind":"dummy"})"},
      {"pet_train", {{"kind", "spar"}}, "POST", "/api/pets/train", R"({"kind":"spar"})"},
      {"pet_train", {{"kind", " Spar "}}, "POST", "/api/pets/train", R"({"kind":" Spar "})"},
      {"friend_send", {{"to", "U2"}, {"text", " 早安 "}}, "POST", "/api/pets/friend/message",
       R"({"text":" 早安 ","to":"U2"})"},
      {"friend_send", {{"to", "U2"}, {"text", ""}, {"species", nullptr}}, "POST", "/api/pets/friend/message",
       R"({"text":"","to":"U2"})"},
      {"friend_send", {{"to", "U2"}, {"text", "hi"}, {"species", "cat_orange"}}, "POST", "/api/pets/friend/message",
       R"({"species":"cat_orange","text":"hi","to":"U2"})"},
      {"friend_message_delete", {{"id", "m 1"}}, "POST", "/api/pets/friend/message/delete", R"({"id":"m 1"})"},
  };
  for (const auto& c : cases) {
    SyncHarness h;
    h.store_link(kToken, kFarFuture);
    // Every route answers something a page would not expect: it comes back unchanged.
    h.service.on(c.method, c.path, FakeReply::json(200, R"({"route":")" + std::string(c.path) + R"(","n":[1]})"));
    Answer a = h.call(c.cmd, c.args);
    std::string what = std::string(c.cmd) + " " + c.args.dump();
    ASSERT_TRUE(a.ok()) << what << ": " << a.error();
    // The reply has route before n, which is not alphabetical, so equality also shows that its
    // keys are not sorted.
    EXPECT_EQ(a->dump(), R"({"route":")" + std::string(c.path) + R"(","n":[1]})") << what;

    auto log = h.service.requests();
    ASSERT_EQ(log.size(), 1u) << what;
    const auto& r = log[0];
    EXPECT_EQ(r.method, c.method) << what;
    EXPECT_EQ(r.target, c.path) << what;
    EXPECT_EQ(r.header("Authorization"), std::string("Bearer ") + kToken) << what;
    EXPECT_FALSE(r.has_header("Accept-Language")) << what;
    EXPECT_FALSE(r.has_header("Cookie")) << what;
    if (c.body) {
      EXPECT_EQ(r.body, c.body) << what;
      EXPECT_EQ(r.header("Content-Type"), "application/json") << what;
    } else {
      EXPECT_TRUE(r.body.empty()) << what;
      EXPECT_FALSE(r.has_header("Content-Type")) << what;
    }
  }
}

TEST(SyncCommands, NothingIsSentWithoutAValidLinkOrWithBadArguments) {
  struct Case {
    const char* cmd;
    json args;
    std::string error;
  };
  const std::string not_linked = "NOT_LINKED|尚未連結，請先在 LINE 產生配對碼";
  // The stored link is valid, so the arguments alone cause the refusal. The braces around dummy
  // make a JSON array, hence the sequence in the last text.
  const std::vector<Case> refused = {
      {"friend_message_delete", {{"id", 5}},
       "invalid args `id` for command `friend_message_delete`: invalid type: integer `5`, expected a string"},
      {"friend_message_delete", json::object(),
       "invalid args `id` for command `friend_message_delete`: command friend_message_delete missing required key id"},
      {"friend_send", {{"text", "hi"}},
       "invalid args `to` for command `friend_send`: command friend_send missing required key to"},
      {"friend_send", {{"to", "U2"}, {"text", true}},
       "invalid args `text` for command `friend_send`: invalid type: boolean `true`, expected a string"},
      {"friend_send", {{"to", "U2"}, {"text", "hi"}, {"species", 3}},
       "invalid args `species` for command `friend_send`: invalid type: integer `3`, expected a string"},
      {"pet_train", {{"kind", {"dummy"}}},
       "invalid args `kind` for command `pet_train`: invalid type: sequence, expected a string"},
  };
  for (const auto& c : refused) {
    SyncHarness h;
    h.store_link(kToken, kFarFuture);
    Answer a = h.call(c.cmd, c.args);
    ASSERT_FALSE(a.ok()) << c.cmd;
    EXPECT_EQ(a.error(), c.error) << c.cmd;
    EXPECT_TRUE(h.service.requests().empty()) << c.cmd;
  }
  // Holds the required keys of all ten commands, so the state of the link is the one thing left to
  // fail on.
  const json full{{"to", "U2"}, {"text", "hi"}, {"id", "m1"}};
  for (const char* cmd : {"fetch_pet_me", "fetch_pet_roster", "fetch_fortune", "friend_list", "pet_feed",
                          "pet_interact", "friend_messages_read", "pet_train", "friend_send", "friend_message_delete"}) {
    SyncHarness h;
    EXPECT_EQ(h.call(cmd, full).error(), not_linked) << cmd;
    // The same harness goes from no record to one long expired; the log must be empty after both
    // calls.
    h.store_link(kToken, 1000);
    EXPECT_EQ(h.call(cmd, full).error(), "SESSION_EXPIRED|連動已過期，請重新連結") << cmd;
    EXPECT_TRUE(h.service.requests().empty()) << cmd;
  }
}
