/*
 * Drives the four notification commands through the dispatcher and checks the request each one
 * makes and the answer it returns. Bad arguments or the lack of a valid session stop a command
 * before any request. Reply data goes back in the key order it arrived in, and service failures
 * come back as texts. The last test uses FakeInbox instead of canned replies; it keeps state
 * between calls, so its steps depend on their order.
 */
#include <gtest/gtest.h>

#include "../fake-service/fake_inbox.h"
#include "settings/locale.h"
#include "vault_harness.h"

using namespace wombi;
using wombi::test::FakeInbox;
using wombi::test::FakeReply;
using wombi::test::kFarFuture;
using wombi::test::VaultHarness;

namespace {

// The fake service matches on the path without the query: a reply registered for this path also
// serves the request that adds include=all.
const char* kList = "/api/v1/notifications";
const char* kAck = "/api/v1/notifications/ack";
const char* kDelete = "/api/v1/notifications/delete";
const char* kReply = "/api/v1/notifications/reply";

// Arguments exactly as a page message carries them (1.0 stays a fraction).
json args(const char* text) { return json::parse(text); }

struct LocaleFor {
  // The member initialiser runs before the constructor body, so this holds the old locale by the
  // time set_locale changes it.
  std::string before = current_locale();
  explicit LocaleFor(const std::string& l) { set_locale(l); }
  // The locale outlives a single test, so it is put back here; a failed ASSERT returns from the
  // test and still runs this destructor.
  ~LocaleFor() { set_locale(before); }
};

}  // namespace

TEST(VaultNotifications, ListAsksForUnreadUnlessAllIsTrue) {
  struct Case {
    const char* args;
    const char* target;
  };
  // Only a literal true adds the query. An absent, false or null value gives the plain path.
  const Case cases[] = {
      {"{}", "/api/v1/notifications"},
      {R"({"all":false})", "/api/v1/notifications"},
      {R"({"all":null})", "/api/v1/notifications"},
      {R"({"all":true})", "/api/v1/notifications?include=all"},
  };
  LocaleFor en("en");
  for (const Case& c : cases) {
    VaultHarness h;
    h.store_identity("tok-id", kFarFuture);
    // Keys out of order and members the host does not know: the data goes back untouched.
    const std::string data = R"({"notifications":[{"title":"嗨","id":7,"zz":{"b":1,"a":2}}],"extra":null})";
    h.service.on("GET", kList, FakeReply::json(200, R"({"success":true,"data":)" + data + "}"));
    Answer a = h.call("vault_notifications", args(c.args));
    ASSERT_TRUE(a.ok()) << c.args << ": " << a.error();
    EXPECT_EQ(a->dump(), data) << c.args;
    auto log = h.service.requests();
    ASSERT_EQ(log.size(), 1u) << c.args;
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_EQ(log[0].target, c.target) << c.args;
    EXPECT_EQ(log[0].header("Authorization"), "Bearer tok-id");
    EXPECT_EQ(log[0].header("Accept-Language"), "en");
  }
}

TEST(VaultNotifications, AllOfAnotherTypeIsRefusedBeforeAnyRequest) {
  VaultHarness h;
  h.store_identity("tok-id", kFarFuture);
  Answer a = h.call("vault_notifications", args(R"({"all":"yes"})"));
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error(),
            "invalid args `all` for command `vault_notifications`: invalid type: string \"yes\", expected a boolean");
  EXPECT_TRUE(h.service.requests().empty());
}

TEST(VaultNotifications, IdsThatAreNotWholeNumbersRefuseTheCallAndSendNothing) {
  struct Case {
    const char* args;
    const char* reason;
  };
  // One bad element refuses the whole list, and the failure names ids without the position. 1.0 is
  // refused because it is written as a fraction. 9223372036854775808 is one above the i64 maximum
  // but still parses as an unsigned integer, whereas 100000000000000000000 exceeds 64 bits and
  // parses as a floating point number, so the texts differ. Null does not count as an empty list.
  const Case cases[] = {
      {R"({"ids":[1.5]})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"ids":[2,1.0]})", "invalid type: floating point `1.0`, expected i64"},
      {R"({"ids":"3"})", "invalid type: string \"3\", expected a sequence"},
      {R"({"ids":["3"]})", "invalid type: string \"3\", expected i64"},
      {R"({"ids":[9223372036854775808]})", "invalid type: integer `9223372036854775808`, expected i64"},
      {R"({"ids":[100000000000000000000]})", "invalid type: floating point `1e+20`, expected i64"},
      {R"({"ids":[true]})", "invalid type: boolean `true`, expected i64"},
      {R"({"ids":[[1]]})", "invalid type: sequence, expected i64"},
      {R"({"ids":null})", "invalid type: null, expected a sequence"},
      {R"({"ids":{"0":1}})", "invalid type: map, expected a sequence"},
  };
  for (const char* cmd : {"vault_notifications_ack", "vault_notifications_delete"}) {
    for (const Case& c : cases) {
      VaultHarness h;
      // A valid identity is present, so the arguments are the only reason left for a refusal.
      h.store_identity("tok-id", kFarFuture);
      Answer a = h.call(cmd, args(c.args));
      ASSERT_FALSE(a.ok()) << cmd << " " << c.args;
      EXPECT_EQ(a.error(), std::string("invalid args `ids` for command `") + cmd + "`: " + c.reason) << c.args;
      EXPECT_TRUE(h.service.requests().empty()) << cmd << " " << c.args;
    }
    VaultHarness h;
    h.store_identity("tok-id", kFarFuture);
    Answer missing = h.call(cmd);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), std::string("invalid args `ids` for command `") + cmd + "`: command " + cmd +
                                   " missing required key ids");
    EXPECT_TRUE(h.service.requests().empty());
  }
}

TEST(VaultNotifications, IdsGoAsSentOrderDuplicatesAndEmptyListIncluded) {
  struct Case {
    const char* cmd;
    const char* path;
    const char* args;
    const char* body;
  };
  // The list is passed on without sorting, removing duplicates or narrowing: 9 appears twice and
  // both ends of the i64 range survive. An empty list is still posted, and a member other than ids
  // is left out of the body.
  const Case cases[] = {
      {"vault_notifications_ack", kAck, R"({"ids":[9,-5,9,9223372036854775807,-9223372036854775808]})",
       R"({"ids":[9,-5,9,9223372036854775807,-9223372036854775808]})"},
      {"vault_notifications_ack", kAck, R"({"ids":[]})", R"({"ids":[]})"},
      {"vault_notifications_delete", kDelete, R"({"ids":[3,1],"extra":"ignored"})", R"({"ids":[3,1]})"},
      {"vault_notifications_delete", kDelete, R"({"ids":[]})", R"({"ids":[]})"},
  };
  LocaleFor zh("zh-Hant");
  for (const Case& c : cases) {
    VaultHarness h;
    h.store_identity("tok-id", kFarFuture);
    h.service.on("POST", c.path, FakeReply::json(200, R"({"success":true,"data":{"n":2,"a":[]}})"));
    Answer a = h.call(c.cmd, args(c.args));
    ASSERT_TRUE(a.ok()) << c.args << ": " << a.error();
    // n comes before a, as in the reply, so the data has not been sorted by key.
    EXPECT_EQ(a->dump(), R"({"n":2,"a":[]})");
    auto log = h.service.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].target, c.path);
    EXPECT_EQ(log[0].body, c.body) << c.args;
    EXPECT_EQ(log[0].header("Content-Type"), "application/json");
    EXPECT_EQ(log[0].header("Accept-Language"), "zh-Hant");
    EXPECT_EQ(log[0].header("Authorization"), "Bearer tok-id");
  }
}

TEST(VaultNotifications, ReplySendsTheNoteUntrimmed) {
  VaultHarness h;
  h.store_identity("tok-id", kFarFuture);
  h.service.on("POST", kReply, FakeReply::json(200, R"({"success":true})"));
  // Unlike a pairing code, the note keeps its blanks: two spaces in front and a space and newline
  // behind reach the service.
  Answer a = h.call("vault_notification_reply", args(R"({"id":103,"note":"  做完了 \n"})"));
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_TRUE(a->is_null()) << "success without data answers null";
  auto log = h.service.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target, kReply);
  EXPECT_EQ(log[0].body, R"({"id":103,"note":"  做完了 \n"})");
}

TEST(VaultNotifications, ReplyArgumentsAreCheckedBeforeAnyRequest) {
  struct Case {
    const char* args;
    const char* text;
  };
  // Each text continues after the words "invalid args", starting with the name of the argument at
  // fault. Both arguments are required, and a null note is refused and not taken as empty.
  const Case cases[] = {
      {R"({"id":1.5,"note":"x"})", "`id` for command `vault_notification_reply`: invalid type: floating point `1.5`, expected i64"},
      {R"({"id":"3","note":"x"})", "`id` for command `vault_notification_reply`: invalid type: string \"3\", expected i64"},
      {R"({"id":9223372036854775808,"note":"x"})",
       "`id` for command `vault_notification_reply`: invalid type: integer `9223372036854775808`, expected i64"},
      {R"({"note":"x"})", "`id` for command `vault_notification_reply`: command vault_notification_reply missing required key id"},
      {R"({"id":3,"note":null})", "`note` for command `vault_notification_reply`: invalid type: null, expected a string"},
      {R"({"id":3})", "`note` for command `vault_notification_reply`: command vault_notification_reply missing required key note"},
  };
  for (const Case& c : cases) {
    VaultHarness h;
    h.store_identity("tok-id", kFarFuture);
    Answer a = h.call("vault_notification_reply", args(c.args));
    ASSERT_FALSE(a.ok()) << c.args;
    EXPECT_EQ(a.error(), std::string("invalid args ") + c.text) << c.args;
    EXPECT_TRUE(h.service.requests().empty()) << c.args;
  }
}

TEST(VaultNotifications, WithoutASessionNothingIsSent) {
  struct Case {
    const char* cmd;
    const char* args;
  };
  const Case cases[] = {
      {"vault_notifications", "{}"},
      {"vault_notifications_ack", R"({"ids":[1]})"},
      {"vault_notifications_delete", R"({"ids":[1]})"},
      {"vault_notification_reply", R"({"id":1,"note":"x"})"},
  };
  for (const Case& c : cases) {
    // Both harnesses in this body share one base address variable. Building the expired one points
    // it at that harness's own service, so calls on none have to come first.
    VaultHarness none;
    Answer a = none.call(c.cmd, args(c.args));
    ASSERT_FALSE(a.ok()) << c.cmd;
    // With no entry at all the answer is NOT_LINKED; once expired entries exist it is
    // SESSION_EXPIRED, so the two situations can be told apart.
    EXPECT_EQ(a.error(), std::string("NOT_LINKED|") + kNotLinkedText) << c.cmd;
    EXPECT_TRUE(none.service.requests().empty()) << c.cmd;

    // An expired identity alone is no session either; an expired link says so.
    VaultHarness expired;
    expired.store_identity("old", 1000);
    expired.store_link("old-link", 1000);
    Answer b = expired.call(c.cmd, args(c.args));
    ASSERT_FALSE(b.ok()) << c.cmd;
    EXPECT_EQ(b.error(), std::string("SESSION_EXPIRED|") + kSessionExpiredText) << c.cmd;
    EXPECT_TRUE(expired.service.requests().empty()) << c.cmd;
  }
}

TEST(VaultNotifications, ServiceFailuresComeBackAsTheirTexts) {
  struct Case {
    FakeReply reply;
    const char* text;
  };
  // A 401 ignores its body, an error text from the service is passed on without a code in front,
  // and a body with no usable error gives a text naming the status.
  const Case cases[] = {
      {FakeReply::json(401, R"({"success":true,"data":1})"), "SESSION_EXPIRED|開通身分已過期，請重新連結"},
      {FakeReply::json(400, R"({"success":false,"error":"一次最多 50 筆"})"), "一次最多 50 筆"},
      {FakeReply::json(502, "[]"), "請求失敗（HTTP 502）"},
  };
  for (const Case& c : cases) {
    VaultHarness h;
    h.store_identity("tok-id", kFarFuture);
    h.service.on("POST", kAck, c.reply);
    Answer a = h.call("vault_notifications_ack", args(R"({"ids":[1]})"));
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error(), c.text);
  }
}

TEST(VaultNotifications, TheInboxAfterADeviceRegistration) {
  VaultHarness h;
  // The inbox answers registration as well as the notification paths, and the returned handle
  // shows the state kept on the service side.
  auto inbox = FakeInbox::install(h.service);
  // This stores the identity the later calls need; without it they would stop at NOT_LINKED.
  ASSERT_TRUE(h.call("vault_device_register").ok());

  Answer unread = h.call("vault_notifications");
  ASSERT_TRUE(unread.ok()) << unread.error();
  ASSERT_EQ((*unread)["notifications"].size(), 2u);
  EXPECT_EQ((*unread)["notifications"][0]["id"], 103);

  // Acknowledging takes 103 out of the unread list but does not delete it: unread drops from 2 to
  // 1 while the full list still has 3.
  ASSERT_TRUE(h.call("vault_notifications_ack", args(R"({"ids":[103]})")).ok());
  EXPECT_EQ((*h.call("vault_notifications"))["notifications"].size(), 1u);
  EXPECT_EQ((*h.call("vault_notifications", args(R"({"all":true})")))["notifications"].size(), 3u);

  // An acknowledged notification can still be replied to, but only once.
  Answer replied = h.call("vault_notification_reply", args(R"({"id":103,"note":" ok"})"));
  ASSERT_TRUE(replied.ok()) << replied.error();
  EXPECT_EQ(inbox->replies().dump(), R"([{"id":103,"note":" ok"}])");
  Answer twice = h.call("vault_notification_reply", args(R"({"id":103,"note":"again"})"));
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error(), "已經回覆過了");

  Answer gone = h.call("vault_notifications_delete", args(R"({"ids":[101,103]})"));
  ASSERT_TRUE(gone.ok()) << gone.error();
  EXPECT_EQ(gone->dump(), R"({"deleted":2})");
  EXPECT_EQ(inbox->notifications().size(), 1u);
}
