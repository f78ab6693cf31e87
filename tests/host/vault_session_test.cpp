/*
 * Checks which stored token vault_get and vault_post send, and when no request may go out at all.
 * Each test puts an identity or a link into a VaultHarness, registers replies on its service by
 * method and path, makes a call and then reads the service's request log. Failures arrive as one
 * string, a code, a bar and a message, so some checks compare only its start. Tests about expiry
 * or damaged records pin the clock; the others store an identity that expires at kFarFuture.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "settings/locale.h"
#include "vault_harness.h"

using namespace wombi;
using wombi::test::FakeReply;
using wombi::test::kFarFuture;
using wombi::test::VaultHarness;

namespace {

// Expiries in the tests are offsets from this instant: kNow - 1 has just passed, kNow + 1 is still
// ahead.
constexpr int64_t kNow = 1800000000000;
int64_t fixed_clock() { return kNow; }

// The destructor clears the hook even when an ASSERT returns early, so the pinned time does not
// reach later tests.
struct FixedClock {
  FixedClock() { set_clock_for_tests(fixed_clock); }
  ~FixedClock() { set_clock_for_tests(nullptr); }
};

const char* kOk = R"({"success":true,"data":{"ok":1}})";

}  // namespace

// A live identity wins over a live link. With neither, a stored link decides the text: an expired
// link gives SESSION_EXPIRED, an expired identity alone gives NOT_LINKED. A token whose exp equals
// the current time is already expired.
TEST(VaultSession, PrecedenceOfIdentityAndLink) {
  struct Case {
    const char* what;
    std::optional<int64_t> identity_exp;  // token "tok-id"
    std::optional<int64_t> link_exp;      // token "tok-link"
    std::string want;                     // the Authorization sent, or the failure text
  };
  const std::string not_linked = "NOT_LINKED|尚未連結：在設定主控台「連結」分頁建立開通身分（本機開通或帳號登入）";
  const std::string expired = "SESSION_EXPIRED|開通身分已過期，請重新連結";
  const std::vector<Case> cases = {
      {"valid identity and link", kNow + 1, kNow + 5000, "Bearer tok-id"},
      {"expired identity, valid link", kNow - 1, kNow + 5000, "Bearer tok-link"},
      {"identity at its exp, valid link", kNow, kNow + 1, "Bearer tok-link"},
      {"link only", std::nullopt, kNow + 1, "Bearer tok-link"},
      {"expired identity alone", kNow - 1, std::nullopt, not_linked},
      {"identity with exp 0 alone", 0, std::nullopt, not_linked},
      {"expired link alone", std::nullopt, kNow - 1, expired},
      {"link at its exp", std::nullopt, kNow, expired},
      {"both expired", kNow - 1, kNow - 1, expired},
      {"nothing stored", std::nullopt, std::nullopt, not_linked},
  };
  FixedClock clock;
  for (const auto& c : cases) {
    VaultHarness h;
    // Registered for the failing cases too, so a request sent by mistake would be answered and
    // turn up as a success.
    h.service.on("GET", "/api/v1/probe", FakeReply::json(200, kOk));
    if (c.identity_exp) h.store_identity("tok-id", *c.identity_exp);
    if (c.link_exp) h.store_link("tok-link", *c.link_exp);
    Answer a = vault_get(h.app, "/api/v1/probe", "zh-Hant");
    auto log = h.service.requests();
    // rfind from position 0 can match only at the start, so this asks whether want is a header or
    // a failure text.
    if (c.want.rfind("Bearer ", 0) == 0) {
      ASSERT_TRUE(a.ok()) << c.what << ": " << a.error();
      // Must be an ASSERT: log[0] below needs an entry.
      ASSERT_EQ(log.size(), 1u) << c.what;
      EXPECT_EQ(log[0].header("Authorization"), c.want) << c.what;
    } else {
      ASSERT_FALSE(a.ok()) << c.what;
      EXPECT_EQ(a.error(), c.want) << c.what;
      EXPECT_TRUE(log.empty()) << c.what << ": no request may be made";
    }
  }
}

TEST(VaultSession, UnreadableRecordsCountAsAbsent) {
  FixedClock clock;
  {
    VaultHarness h;  // a damaged identity does not hide a valid link
    h.service.on("GET", "/api/v1/probe", FakeReply::json(200, kOk));
    // exp is a string here, not a number. Its digits lie beyond kNow, so a lenient reader would
    // send tok-id.
    h.entry(kIdentityEntry) = R"({"token":"tok-id","exp":"4102444800000","kind":"device","display_name":"x"})";
    h.store_link("tok-link", kNow + 10);
    ASSERT_TRUE(vault_get(h.app, "/api/v1/probe", "en").ok());
    EXPECT_EQ(h.service.requests().at(0).header("Authorization"), "Bearer tok-link");
  }
  {
    VaultHarness h;  // text after the link's object makes it no link at all
    // exp 1 is long past, so accepting the leading object would give SESSION_EXPIRED; NOT_LINKED
    // shows that the whole record was dropped.
    h.entry(kLinkTokenEntry) = R"({"token":"tok-link","exp":1,"display_name":"x"} trailing)";
    EXPECT_EQ(require_session(h.app).error().substr(0, 11), "NOT_LINKED|");
  }
  {
    VaultHarness h;  // a store that cannot be opened
    h.store_identity("tok-id", kFarFuture);
    h.fake.secrets.fail_open = "no Secret Service";
    EXPECT_EQ(require_session(h.app).error().substr(0, 11), "NOT_LINKED|");
  }
}

TEST(VaultClient, GetAndPostCarryExactlyTheirHeaders) {
  VaultHarness h;
  h.store_identity("tok-id", kFarFuture);
  h.service.on("GET", "/api/v1/notifications", FakeReply::json(200, R"({"success":true,"data":[1,2]})"));
  h.service.on("POST", "/api/v1/notifications/ack", FakeReply::json(200, R"({"success":true})"));

  Answer got = vault_get(h.app, "/api/v1/notifications?include=all", "en");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->dump(), "[1,2]");

  // vault_post takes no locale argument and uses the current one. It is restored before the first
  // assertion, so a failure cannot leave "en" behind.
  std::string before = current_locale();
  set_locale("en");
  Answer posted = vault_post(h.app, "/api/v1/notifications/ack", json{{"zeta", 1}, {"alpha", "日本"}});
  set_locale(before);
  ASSERT_TRUE(posted.ok()) << posted.error();
  // A successful reply without data is answered as null, not as a failure.
  EXPECT_TRUE(posted->is_null());

  auto log = h.service.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].target, "/api/v1/notifications?include=all");
  EXPECT_EQ(log[0].header("Accept-Language"), "en");
  EXPECT_EQ(log[0].header("Authorization"), "Bearer tok-id");
  EXPECT_FALSE(log[0].has_header("Content-Type"));
  EXPECT_TRUE(log[0].body.empty());

  EXPECT_EQ(log[1].method, "POST");
  // Keys are sent sorted, though zeta was given first, and the text stays raw UTF-8 without
  // escapes.
  EXPECT_EQ(log[1].body, R"({"alpha":"日本","zeta":1})");
  EXPECT_EQ(log[1].header("Content-Type"), "application/json");
  EXPECT_EQ(log[1].header("Accept-Language"), "en");
  EXPECT_EQ(log[1].header("Authorization"), "Bearer tok-id");
  for (const auto& r : log) {
    EXPECT_FALSE(r.has_header("Cookie"));
    EXPECT_FALSE(r.has_header("User-Agent"));
    EXPECT_FALSE(r.has_header("Expect"));
  }
}

// Base and path are simply joined, so a base ending in a slash yields the double slash registered
// here.
TEST(VaultClient, BaseAddressIsUsedUnchanged) {
  VaultHarness h;
  h.store_identity("tok-id", kFarFuture);
  h.service.on("GET", "//api/v1/probe", FakeReply::json(200, kOk));

  h.set_base(h.service.base_url() + "/");
  ASSERT_TRUE(vault_get(h.app, "/api/v1/probe", "zh-Hant").ok());
  EXPECT_EQ(h.service.requests().at(0).target, "//api/v1/probe");

  // An empty base counts as set and does not fall back to the built-in one; the log stays at one
  // request.
  h.set_base("");
  EXPECT_EQ(vault_base_url(), "");
  Answer a = vault_get(h.app, "/api/v1/probe", "zh-Hant");
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().rfind("NETWORK|連線失敗：", 0), 0u) << a.error();
  EXPECT_EQ(h.service.requests().size(), 1u);

  // These two bytes are not valid UTF-8, so the value is ignored as if the variable were unset.
  h.set_base("http://127.0.0.1:1/\xff\xfe");
  EXPECT_EQ(vault_base_url(), kBuiltinVaultBase);
  unsetenv(kVaultBaseEnv);
  EXPECT_EQ(vault_base_url(), kBuiltinVaultBase);
  EXPECT_EQ(std::string(kBuiltinVaultBase).size(), 30u);
  EXPECT_EQ(std::string(kBuiltinVaultBase).rfind("https://", 0), 0u);
}

TEST(VaultClient, OnlyWebAddressesAreFetched) {
  VaultHarness h;
  h.store_identity("tok-id", kFarFuture);
  std::string secret_file = (h.home.root() / "secret.json").string();
  {
    std::ofstream(secret_file) << R"({"success":true,"data":"leaked"})";
  }
  for (std::string base : {"file://" + h.home.root().string(), std::string("ftp://127.0.0.1:1"),
                           std::string("gopher://127.0.0.1:1")}) {
    h.set_base(base);
    Answer a = vault_get(h.app, base.rfind("file", 0) == 0 ? "/secret.json" : "/api/v1/probe", "en");
    ASSERT_FALSE(a.ok()) << base;
    EXPECT_EQ(a.error().rfind("NETWORK|連線失敗：", 0), 0u) << a.error();
  }
}
