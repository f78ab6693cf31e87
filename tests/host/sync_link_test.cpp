/*
 * Follows a link to the game through its life: pet_link trims and upper-cases a pairing code,
 * redeems it and stores a token record, pet_status and fetch_pet_me read that record, and
 * pet_logout removes it. The tests set up the fake secret store and a reply, call commands through
 * the harness and compare the answer, the request log and the stored entry. The last test runs the
 * whole path in one harness against FakeChatGame, where each step depends on the state left by the
 * one before.
 */
#include <gtest/gtest.h>

#include "sync/link.h"
#include "sync_harness.h"
#include "vault/client.h"

using namespace wombi;
using wombi::test::FakeChatGame;
using wombi::test::FakeReply;
using wombi::test::SyncHarness;

namespace {

const char* kRedeem = "/api/pets/link/redeem";
const char* kMe = "/api/pets/me";
const std::string kNotLinked = "NOT_LINKED|尚未連結，請先在 LINE 產生配對碼";
const std::string kExpired = "SESSION_EXPIRED|連動已過期，請重新連結";

constexpr int64_t kNow = 1800000000000;
int64_t fixed_clock() { return kNow; }
// Holds the clock at kNow for its lifetime. The destructor puts nullptr back, so an ASSERT that
// leaves the test early does not freeze time for later tests.
struct FixedClock {
  FixedClock() { set_clock_for_tests(fixed_clock); }
  ~FixedClock() { set_clock_for_tests(nullptr); }
};

const char* kGrant = R"({"token":"new-tok","exp":4102444800000,"displayName":"Mochi"})";

}  // namespace

TEST(SyncLink, PairingCodeIsTrimmedAndUpperCased) {
  struct Case {
    const char* typed;
    const char* sent;
  };
  // White space here is Unicode's, cut at both ends. The case mapping is the full one and may
  // lengthen the text, so the code cannot be converted letter by letter in place: straße has 6
  // letters and STRASSE 7.
  const std::vector<Case> cases = {
      {"  ab12cd ", "AB12CD"},
      {"\t\nmochi-7q\r\n", "MOCHI-7Q"},
      {"\u3000\u00a0ab\u2003", "AB"},         // ideographic, no-break and em spaces
      {"\u0085x\u2028\u2029\u202f\u205f", "X"},  // next line, line and paragraph separators, narrow spaces
      {"ab cd", "AB CD"},                     // white space inside stays
      {"straße", "STRASSE"},                  // one letter becomes two
      {"\ufb01x", "FIX"},                     // the "fi" ligature
      {"\u0390", "\u0399\u0308\u0301"},       // Greek iota with dialytika and tonos: three code points
      {"istanbul", "ISTANBUL"},               // no Turkish dotted capital I
      {"配對ab", "配對AB"},
      {"\u200bab", "\u200bAB"},               // a zero-width space is not white space
  };
  for (const auto& c : cases) {
    SyncHarness h;
    h.service.on("POST", kRedeem, FakeReply::json(200, kGrant));
    Answer a = h.call("pet_link", json{{"code", c.typed}});
    ASSERT_TRUE(a.ok()) << c.typed << ": " << a.error();
    auto log = h.service.requests_to(kRedeem);
    ASSERT_EQ(log.size(), 1u) << c.typed;
    EXPECT_EQ(log[0].body, json({{"code", c.sent}}).dump()) << c.typed;
  }
}

TEST(SyncLink, BlankOrMistypedCodeSendsNothing) {
  struct Case {
    json args;
    std::string error;
  };
  // Blankness is judged after trimming, so a code of three spaces counts as empty. A null code is
  // reported as a wrong type, not as a missing key.
  const std::vector<Case> cases = {
      {{{"code", ""}}, "BAD_INPUT|請輸入配對碼"},
      {{{"code", "   "}}, "BAD_INPUT|請輸入配對碼"},
      {{{"code", "\u3000\t\n\u2003"}}, "BAD_INPUT|請輸入配對碼"},
      {{{"code", 1234}},
       "invalid args `code` for command `pet_link`: invalid type: integer `1234`, expected a string"},
      {{{"code", nullptr}}, "invalid args `code` for command `pet_link`: invalid type: null, expected a string"},
      {json::object(),
       "invalid args `code` for command `pet_link`: command pet_link missing required key code"},
  };
  for (const auto& c : cases) {
    SyncHarness h;
    h.store_link("old-tok", 4102444800000);
    // A working grant is on offer, so a request sent by mistake would succeed and replace old-tok;
    // the checks below would show it.
    h.service.on("POST", kRedeem, FakeReply::json(200, kGrant));
    Answer a = h.call("pet_link", c.args);
    ASSERT_FALSE(a.ok()) << c.args.dump();
    EXPECT_EQ(a.error(), c.error) << c.args.dump();
    EXPECT_TRUE(h.service.requests().empty()) << c.args.dump();
    EXPECT_EQ(h.stored(), link_token_text({"old-tok", 4102444800000, "Mochi"}));
  }
}

TEST(SyncLink, RedeemReplies) {
  struct Case {
    const char* what;
    FakeReply reply;
    std::string answer;  // LinkStatus as JSON text, and the record it stores; or empty
    std::string stored;
    std::string error;  // the whole failure text, or its beginning when it ends in "…"
  };
  const std::string bad = "BAD_DATA|回應解析失敗：";
  // token must be a text and exp an integer within 64 bits: 4102444800000.0 is refused although
  // whole, and 9223372036854775808 is one too large. An absent or null displayName becomes an
  // empty text. Unknown keys are ignored, yet a key given twice is refused even if unknown. exp is
  // not compared with the clock, so -7 is stored and answered as logged in.
  const std::vector<Case> cases = {
      {"a full reply", FakeReply::json(200, R"({"token":"t1","exp":4102444800000,"displayName":"Mochi","x":[1]})"),
       R"({"loggedIn":true,"displayName":"Mochi","exp":4102444800000})",
       R"({"token":"t1","exp":4102444800000,"display_name":"Mochi"})", ""},
      {"no display name", FakeReply::json(201, R"({"exp":4102444800000,"token":"t1"})"),
       R"({"loggedIn":true,"displayName":"","exp":4102444800000})",
       R"({"token":"t1","exp":4102444800000,"display_name":""})", ""},
      {"display name null", FakeReply::json(200, R"({"token":"t1","exp":5,"displayName":null})"),
       R"({"loggedIn":true,"displayName":"","exp":5})", R"({"token":"t1","exp":5,"display_name":""})", ""},
      {"exp already past", FakeReply::json(200, R"({"token":"t1","exp":-7,"displayName":"A"})"),
       R"({"loggedIn":true,"displayName":"A","exp":-7})", R"({"token":"t1","exp":-7,"display_name":"A"})", ""},
      {"exp with a fraction", FakeReply::json(200, R"({"token":"t1","exp":4102444800000.0})"), "", "",
       bad + "`exp` is not a signed 64-bit integer"},
      {"exp with an exponent", FakeReply::json(200, R"({"token":"t1","exp":4.1e12})"), "", "",
       bad + "`exp` is not a signed 64-bit integer"},
      {"exp as text", FakeReply::json(200, R"({"token":"t1","exp":"4102444800000"})"), "", "",
       bad + "`exp` is not a signed 64-bit integer"},
      {"exp past 64 bits", FakeReply::json(200, R"({"token":"t1","exp":9223372036854775808})"), "", "",
       bad + "`exp` is not a signed 64-bit integer"},
      {"no exp", FakeReply::json(200, R"({"token":"t1"})"), "", "", bad + "missing field `exp`"},
      {"no token", FakeReply::json(200, R"({"exp":4102444800000,"displayName":"Mochi"})"), "", "",
       bad + "missing field `token`"},
      {"token not a text", FakeReply::json(200, R"({"token":7,"exp":1})"), "", "", bad + "`token` is not a text"},
      {"display name not a text", FakeReply::json(200, R"({"token":"t1","exp":1,"displayName":3})"), "", "",
       bad + "`displayName` is not a text"},
      {"token given twice", FakeReply::json(200, R"({"token":"t1","exp":1,"token":"t2"})"), "", "",
       bad + "duplicate field `token`"},
      {"an ignored key given twice", FakeReply::json(200, R"({"x":1,"token":"t1","exp":1,"x":2})"), "", "",
       bad + "duplicate field `x`"},
      {"not an object", FakeReply::json(200, R"([{"token":"t1","exp":1}])"), "", "", bad + "the reply is not an object"},
      {"empty 200", FakeReply::json(200, ""), "", "", bad + "…"},
      {"204 without a body", FakeReply::json(204, ""), "", "", bad + "…"},
      {"cut short", FakeReply::cut_short(200, R"({"token":"secret-part","exp":1})", 14), "", "", bad + "…"},
      {"unfinished text in the body", FakeReply::json(200, R"({"token":"secret-part)"), "", "", bad + "…"},
      {"401 with an error text", FakeReply::json(401, R"({"error":"配對碼無效或已過期"})"), "", "",
       "配對碼無效或已過期"},
      {"401 without one", FakeReply::json(401, "{}"), "", "", "請求失敗（HTTP 401）"},
      {"409 whose error is a number", FakeReply::json(409, R"({"error":409})"), "", "", "請求失敗（HTTP 409）"},
      {"500 that is not JSON", FakeReply::text(500, "<h1>oops</h1>"), "", "", "請求失敗（HTTP 500）"},
      {"a redirect", [] {
         // The lambda is called on the spot, because the Location header has to be added after the
         // reply is made.
         FakeReply r = FakeReply::json(302, "");
         r.headers.emplace_back("Location", "/api/pets/link/elsewhere");
         return r;
       }(),
       "", "", "請求失敗（HTTP 302）"},
      {"closed without a reply", FakeReply::close_without_reply(), "", "", "NETWORK|連線失敗：…"},
  };
  // An expired record does not stop a new pairing: success overwrites it, and a failure must leave
  // it as it was.
  const std::string earlier = link_token_text({"old-tok", 1000, "Old"});
  for (const auto& c : cases) {
    SyncHarness h;
    h.fake.secrets.entries[kLinkTokenEntry] = earlier;
    // A second entry in the same store, which pairing must not touch.
    h.fake.secrets.entries[kIdentityEntry] = "identity";
    h.service.on("POST", kRedeem, c.reply);
    Answer a = h.call("pet_link", json{{"code", "ab12"}});

    auto log = h.service.requests();
    ASSERT_EQ(log.size(), 1u) << c.what << ": a redirect is not followed";
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].target, kRedeem);
    EXPECT_EQ(log[0].body, R"({"code":"AB12"})");
    EXPECT_EQ(log[0].header("Content-Type"), "application/json");
    // The old token is not sent along. A 401 here is about the pairing code, so it shows the
    // service's own text and not the expired-session one.
    EXPECT_FALSE(log[0].has_header("Authorization"));
    EXPECT_FALSE(log[0].has_header("Accept-Language"));
    EXPECT_EQ(h.stored(kIdentityEntry), "identity") << c.what;

    // An empty answer marks a failure case; its stored field is not used, since the earlier record
    // is expected instead.
    if (!c.answer.empty()) {
      ASSERT_TRUE(a.ok()) << c.what << ": " << a.error();
      EXPECT_EQ(a->dump(), c.answer) << c.what;
      // The record spells its key display_name, while the reply and the answer use displayName.
      EXPECT_EQ(h.stored(), c.stored) << c.what;
      continue;
    }
    ASSERT_FALSE(a.ok()) << c.what;
    const std::string ellipsis = "…";
    if (c.error.ends_with(ellipsis)) {
      std::string head = c.error.substr(0, c.error.size() - ellipsis.size());
      EXPECT_TRUE(a.error().starts_with(head)) << c.what << ": " << a.error();
      EXPECT_GT(a.error().size(), head.size()) << c.what << ": the reason is missing";
    } else {
      EXPECT_EQ(a.error(), c.error) << c.what;
    }
    // Two of the broken replies hold a token starting with secret, and the failure text must not
    // quote it.
    EXPECT_EQ(a.error().find("secret"), std::string::npos) << c.what << ": " << a.error();
    EXPECT_EQ(h.stored(), earlier) << c.what << ": the earlier link stays";
  }
}

TEST(SyncLink, StoreTroubleAnswersWithTheStoresReason) {
  {
    // Not reachable at all: the pairing code is kept for another try.
    SyncHarness h;
    h.fake.secrets.fail_open = "The name org.freedesktop.secrets was not provided by any .service files";
    h.service.on("POST", kRedeem, FakeReply::json(200, kGrant));
    Answer a = h.call("pet_link", json{{"code", "AB12"}});
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error(), "IO|開啟憑證庫失敗：The name org.freedesktop.secrets was not provided by any .service files");
    EXPECT_TRUE(h.service.requests().empty());
    // Logout meets the same failure to open the store and passes on the same text.
    EXPECT_EQ(h.call("pet_logout").error(), a.error());
  }
  {
    // Here the store opens but the write fails. That can show up no earlier than after the redeem
    // reply, which brings the token to be written. The old record must survive the failed write.
    SyncHarness h;
    h.store_link("old-tok", 1000, "Old");
    h.fake.secrets.fail_write = "Cannot create an item in a locked collection";
    h.service.on("POST", kRedeem, FakeReply::json(200, kGrant));
    Answer a = h.call("pet_link", json{{"code", "AB12"}});
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error(), "IO|寫入憑證庫失敗：Cannot create an item in a locked collection");
    EXPECT_EQ(h.stored(), link_token_text({"old-tok", 1000, "Old"}));
  }
}

TEST(SyncLink, StatusAndRequestsFollowTheStoredRecord) {
  struct Case {
    const char* what;
    std::optional<std::string> stored;
    std::string status;
    std::string request;  // the Authorization sent, or the failure text without a request
  };
  const std::string unlinked = R"({"loggedIn":false,"displayName":"","exp":0})";
  // exp must be greater than the clock: kNow + 1 is valid, kNow itself is expired. Status gives
  // one answer for expired, damaged and absent records, while a request tells expired from not
  // linked. A missing display_name, an exp of the wrong type or text after the object makes the
  // record count as not linked; an extra key does no harm.
  const std::vector<Case> cases = {
      {"valid", R"({"token":"t1","exp":1800000000001,"display_name":"Mochi"})",
       R"({"loggedIn":true,"displayName":"Mochi","exp":1800000000001})", "Bearer t1"},
      {"an extra key", R"({"token":"t1","exp":1800000000001,"display_name":"M","k":1})",
       R"({"loggedIn":true,"displayName":"M","exp":1800000000001})", "Bearer t1"},
      {"at its exp", R"({"token":"t1","exp":1800000000000,"display_name":"Mochi"})", unlinked, kExpired},
      {"past its exp", R"({"token":"t1","exp":-1,"display_name":"Mochi"})", unlinked, kExpired},
      {"no display_name", R"({"token":"t1","exp":1800000000001})", unlinked, kNotLinked},
      {"exp as text", R"({"token":"t1","exp":"1800000000001","display_name":"M"})", unlinked, kNotLinked},
      {"text after the object", R"({"token":"t1","exp":1800000000001,"display_name":"M"} x)", unlinked, kNotLinked},
      {"nothing stored", std::nullopt, unlinked, kNotLinked},
  };
  FixedClock clock;
  for (const auto& c : cases) {
    SyncHarness h;
    if (c.stored) h.fake.secrets.entries[kLinkTokenEntry] = *c.stored;
    h.service.on("GET", kMe, FakeReply::json(200, R"({"pet":null})"));
    Answer st = h.call("pet_status");
    ASSERT_TRUE(st.ok()) << c.what;
    EXPECT_EQ(st->dump(), c.status) << c.what;
    Answer me = h.call("fetch_pet_me");
    // Read after both calls, so a request made by pet_status would be counted too.
    auto log = h.service.requests();
    if (c.request.starts_with("Bearer ")) {
      ASSERT_TRUE(me.ok()) << c.what << ": " << me.error();
      EXPECT_EQ(me->dump(), R"({"pet":null})");
      ASSERT_EQ(log.size(), 1u) << c.what;
      EXPECT_EQ(log[0].header("Authorization"), c.request) << c.what;
    } else {
      ASSERT_FALSE(me.ok()) << c.what;
      EXPECT_EQ(me.error(), c.request) << c.what;
      EXPECT_TRUE(log.empty()) << c.what << ": nothing may be sent";
    }
    // Reading an expired or damaged record must not clean it up.
    EXPECT_EQ(h.stored().has_value(), c.stored.has_value()) << c.what << ": nothing is deleted";
  }
  SyncHarness h;  // a store that cannot be reached reads as no link
  // The clock is still held at kNow, so this record would be valid; the unlinked answer comes from
  // the store failure alone.
  h.store_link("t1", kNow + 1);
  h.fake.secrets.fail_open = "no Secret Service";
  EXPECT_EQ(h.call("pet_status")->dump(), unlinked);
}

TEST(SyncLink, LogoutTwiceAndItsFailures) {
  SyncHarness h;
  h.store_link("t1", 4102444800000);
  h.fake.secrets.entries[kIdentityEntry] = "identity";
  // The second round finds nothing to remove and succeeds as well, so a page may log out without
  // asking for the status first.
  for (int i = 0; i < 2; ++i) {
    Answer a = h.call("pet_logout");
    ASSERT_TRUE(a.ok()) << i << ": " << a.error();
    EXPECT_TRUE(a->is_null());
    EXPECT_FALSE(h.stored().has_value());
  }
  EXPECT_EQ(h.stored(kIdentityEntry), "identity");
  EXPECT_EQ(h.call("pet_status")->dump(), R"({"loggedIn":false,"displayName":"","exp":0})");

  h.store_link("t1", 4102444800000);
  // A failed removal must be reported, not swallowed, because the record stays and the link still
  // stands.
  h.fake.secrets.fail_remove = "Cannot delete an item in a locked collection";
  Answer a = h.call("pet_logout");
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error(), "IO|清除憑證失敗：Cannot delete an item in a locked collection");
  EXPECT_TRUE(h.stored().has_value());
}

TEST(SyncLink, ALinkedGameFromPairingToUnlinking) {
  SyncHarness h;
  // Sets up the game's routes on h.service; through game the test can then read the pet and change
  // the token that the service accepts.
  auto game = FakeChatGame::install(h.service);

  EXPECT_EQ(h.call("pet_link", json{{"code", "nope"}}).error(), "配對碼無效或已過期");
  // Goes out as MOCHI-7Q after trimming and upper-casing, the form this game accepts.
  Answer linked = h.call("pet_link", json{{"code", " mochi-7q "}});
  ASSERT_TRUE(linked.ok()) << linked.error();
  EXPECT_EQ(linked->dump(), R"({"loggedIn":true,"displayName":"小米","exp":4102444800000})");
  EXPECT_EQ(h.stored(), R"({"token":"game-SECRET-7","exp":4102444800000,"display_name":"小米"})");
  EXPECT_EQ(h.call("pet_status")->dump(), linked->dump());

  Answer me = h.call("fetch_pet_me");
  ASSERT_TRUE(me.ok()) << me.error();
  EXPECT_EQ((*me)["pet"]["satiety"], 60);
  // Comparing the dumps compares key order as well as values.
  EXPECT_EQ(me->dump(), ojson({{"pet", game->pet()}}).dump()) << "answered as the service wrote it";

  // One meal takes satiety from 60 to 85; a second is accepted and the third is refused.
  Answer fed = h.call("pet_feed");
  ASSERT_TRUE(fed.ok()) << fed.error();
  EXPECT_EQ((*fed)["pet"]["satiety"], 85);
  ASSERT_TRUE(h.call("pet_feed").ok());
  EXPECT_EQ(h.call("pet_feed").error(), "牠已經吃飽了") << "the service's refusal, without a code";

  // The service stops accepting the token: the request fails, the record stays.
  game->token = "another";
  // The record's own exp is still ahead, so this text comes from the service's 401 and not from
  // the local check.
  EXPECT_EQ(h.call("fetch_pet_me").error(), kExpired);
  EXPECT_TRUE(h.stored().has_value());

  ASSERT_TRUE(h.call("pet_logout").ok());
  // Drops the earlier calls, so an empty log afterwards shows that pet_feed stopped before
  // sending.
  h.service.clear_log();
  EXPECT_EQ(h.call("pet_feed").error(), kNotLinked);
  EXPECT_TRUE(h.service.requests().empty());
}
