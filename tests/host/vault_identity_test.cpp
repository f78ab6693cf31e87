/*
 * Drives the identity commands through the dispatcher against a fake web service and a fake secret
 * store. Registration and redemption both ask the service for a grant, check it, and write the
 * identity entry that status later reads and logout removes. The tests look at the answer, at what
 * was sent and at what the store holds afterwards. Install identifier tests also call install_id
 * directly; it remembers its value between calls, so forget_install_id stands in for a new run of
 * the program.
 */
#include <gtest/gtest.h>

#include <regex>

#include "vault_harness.h"

using namespace wombi;
using wombi::test::FakeReply;
using wombi::test::kFarFuture;
using wombi::test::VaultHarness;

namespace {

const char* kRegister = "/api/v1/device/register";
const char* kRedeem = "/api/v1/auth/redeem";

// The data text is pasted in unescaped, so a test can supply any JSON value, such as null or a
// bare string, and exact number spellings like 1e13 reach the client unchanged.
FakeReply grant(const std::string& data) { return FakeReply::json(200, R"({"success":true,"data":)" + data + "}"); }

bool is_install_id(const std::string& s) { return std::regex_match(s, std::regex("[0-9a-f]{32}")); }

}  // namespace

TEST(VaultIdentity, RegisterOnAnEmptyStore) {
  VaultHarness h;
  h.service.on("POST", kRegister, grant(R"({"token":"dev-tok","exp":4102444800000,"extra":true})"));
  Answer a = h.call("vault_device_register");
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a->dump(), R"({"loggedIn":true,"kind":"device","displayName":"本機裝置","exp":4102444800000})");
  // The unknown member extra is dropped, and the stored key is display_name although the answer
  // says displayName.
  EXPECT_EQ(h.stored(kIdentityEntry),
            R"({"token":"dev-tok","exp":4102444800000,"kind":"device","display_name":"本機裝置"})");

  auto log = h.service.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].target, kRegister);
  EXPECT_EQ(log[0].body, "{}");
  EXPECT_EQ(log[0].header("Content-Type"), "application/json");
  // Registration is the call that obtains a token, so it goes out with neither a token nor a
  // locale.
  EXPECT_FALSE(log[0].has_header("Authorization"));
  EXPECT_FALSE(log[0].has_header("Accept-Language"));

  // A second registration is refused before anything is sent.
  h.service.clear_log();
  Answer again = h.call("vault_device_register");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "CONFLICT|已有開通身分；要更換請先解除連結");
  EXPECT_TRUE(h.service.requests().empty());
}

TEST(VaultIdentity, RegisterReplacesWhatIsNotAValidIdentity) {
  struct Case {
    const char* what;
    bool expired_identity, valid_link;
  };
  // Only a valid identity blocks registration. An expiry of 1000 is one second after the 1970
  // epoch in milliseconds, long past, and a link lives under its own entry and does not count.
  for (const Case& c : {Case{"expired identity", true, false}, Case{"valid link only", false, true}}) {
    VaultHarness h;
    if (c.expired_identity) h.store_identity("old", 1000, "google", "Ann");
    if (c.valid_link) h.store_link("tok-link", kFarFuture);
    h.service.on("POST", kRegister, grant(R"({"token":"dev-tok","exp":4102444800000})"));
    Answer a = h.call("vault_device_register");
    ASSERT_TRUE(a.ok()) << c.what << ": " << a.error();
    EXPECT_EQ((*a)["kind"], "device") << c.what;
    EXPECT_NE(h.stored(kIdentityEntry)->find("dev-tok"), std::string::npos) << c.what;
  }
}

TEST(VaultIdentity, RegisterReadsExpStrictly) {
  struct Case {
    const char* exp;  // the JSON text of `exp`, or nullptr for none
    int64_t stored;
  };
  // Only an integer literal that fits a signed 64-bit value is kept; anything else is stored as 0
  // without failing the registration. So 4102444800000.0 and 1e13 become 0 because they are
  // written with a fraction or an exponent, 9223372036854775808 becomes 0 because it is one above
  // INT64_MAX, and -5 is kept as it is.
  const std::vector<Case> cases = {
      {"4102444800000", kFarFuture}, {nullptr, 0},       {"1.5", 0},   {"4102444800000.0", 0},
      {"\"4102444800000\"", 0},      {"1e13", 0},        {"null", 0},  {"9223372036854775808", 0},
      {"-5", -5},                    {"9223372036854775807", INT64_MAX},
  };
  for (const auto& c : cases) {
    VaultHarness h;
    std::string data = c.exp ? std::string(R"({"token":"t","exp":)") + c.exp + "}" : R"({"token":"t"})";
    h.service.on("POST", kRegister, grant(data));
    Answer a = h.call("vault_device_register");
    ASSERT_TRUE(a.ok()) << data << ": " << a.error();
    auto id = parse_identity(*h.stored(kIdentityEntry));
    ASSERT_TRUE(id) << data;
    EXPECT_EQ(id->exp, c.stored) << data;
    // Only an identity that is still valid is reported.
    EXPECT_EQ((*a)["loggedIn"], c.stored > now_ms()) << data;
  }
}

TEST(VaultIdentity, RepliesWithoutAToken) {
  for (const char* data : {"null", R"({"exp":1})", R"({"token":5})", R"("tok")", "[]"}) {
    for (const char* cmd : {"vault_device_register", "vault_login_redeem"}) {
      VaultHarness h;
      // The stored identity is already expired, so registration gets past its conflict check and
      // reaches the reply.
      h.store_identity("old", 1000);
      h.service.on("POST", kRegister, grant(data));
      h.service.on("POST", kRedeem, grant(data));
      Answer a = h.call(cmd, json{{"code", "AB12"}});
      ASSERT_FALSE(a.ok()) << cmd << " " << data;
      EXPECT_EQ(a.error(), "BAD_DATA|回應缺 token") << cmd << " " << data;
      // The token is checked before the write, so a bad reply leaves the previous entry as it was.
      EXPECT_EQ(*h.stored(kIdentityEntry), identity_text({"old", 1000, "device", "本機裝置"})) << cmd;
    }
  }
}

TEST(VaultIdentity, StoreTroubleComesBeforeTheGrantIsSpent) {
  for (const char* cmd : {"vault_device_register", "vault_login_redeem"}) {
    VaultHarness h;
    // Opening the store has to come before the request: a token granted while the store is
    // unavailable could not be kept.
    h.fake.secrets.fail_open = "The name org.freedesktop.secrets was not provided by any .service files";
    h.service.on("POST", kRegister, grant(R"({"token":"tok","exp":4102444800000})"));
    h.service.on("POST", kRedeem, grant(R"({"token":"tok","exp":4102444800000})"));
    Answer a = h.call(cmd, json{{"code", "AB12"}});
    ASSERT_FALSE(a.ok()) << cmd;
    EXPECT_EQ(a.error(),
              "IO|開啟憑證庫失敗：The name org.freedesktop.secrets was not provided by any .service files")
        << cmd;
    EXPECT_TRUE(h.service.requests().empty()) << cmd << ": the grant must not be spent";
  }
  // A store that opens but refuses the write: the failure names the store's reason, never the token.
  VaultHarness h;
  h.fake.secrets.fail_write = "Cannot create an item in a locked collection";
  h.service.on("POST", kRegister, grant(R"({"token":"secret-dev-tok","exp":4102444800000})"));
  Answer a = h.call("vault_device_register");
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error(), "IO|寫入憑證庫失敗：Cannot create an item in a locked collection");
  // Opening succeeds here, so the failure shows up only at the write, and no entry is left behind.
  EXPECT_FALSE(h.stored(kIdentityEntry));
}

TEST(VaultIdentity, RedeemSendsTheTrimmedCodeAndTheInstallId) {
  VaultHarness h;
  h.service.on("POST", kRedeem, grant(R"({"token":"acc-tok","exp":4102444800000,"displayName":"Ann","kind":"msa"})"));
  // Trimming covers Unicode blanks: the ideographic space, space and tab in front and the no-break
  // space and newline behind go, while the space inside "ab C1" stays.
  Answer a = h.call("vault_login_redeem", json{{"code", "\u3000 \tab C1\u00a0\n"}});
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a->dump(), R"({"kind":"msa","displayName":"Ann"})");

  auto install = h.stored(kInstallIdEntry);
  ASSERT_TRUE(install);
  EXPECT_TRUE(is_install_id(*install)) << *install;
  auto log = h.service.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].body, R"({"code":"ab C1","install":")" + *install + R"("})");
  EXPECT_EQ(log[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(log[0].has_header("Authorization"));
  EXPECT_FALSE(log[0].has_header("Accept-Language"));
  EXPECT_EQ(h.stored(kIdentityEntry), R"({"token":"acc-tok","exp":4102444800000,"kind":"msa","display_name":"Ann"})");
}

TEST(VaultIdentity, RedeemKindsAndNames) {
  struct Case {
    std::string data_tail;  // members after token and exp
    std::string error;      // empty: succeeds
    std::string kind, name;
  };
  // A kind that is absent or not text falls back to line, but a text must match a known kind
  // exactly, so LINE and the empty text are refused. device and mossbell are refused too, although
  // other commands report them. A name that is null or not text becomes the placeholder, while an
  // empty text is kept as empty.
  const std::vector<Case> cases = {
      {R"("kind":"google","displayName":"Bo")", "", "google", "Bo"},
      {R"("displayName":"Bo")", "", "line", "Bo"},
      {R"("kind":"line","displayName":null)", "", "line", "未具名"},
      {R"("kind":"line","displayName":"")", "", "line", ""},
      {R"("kind":5,"displayName":7)", "", "line", "未具名"},
      {R"("kind":"device")", "BAD_DATA|未知的身分種類：device", "", ""},
      {R"("kind":"LINE")", "BAD_DATA|未知的身分種類：LINE", "", ""},
      {R"("kind":"")", "BAD_DATA|未知的身分種類：", "", ""},
      {R"("kind":"mossbell")", "BAD_DATA|未知的身分種類：mossbell", "", ""},
  };
  for (const auto& c : cases) {
    VaultHarness h;
    h.store_identity("dev", kFarFuture);  // redemption replaces even a valid identity
    // data_tail follows a comma, so each row has to supply at least one member.
    h.service.on("POST", kRedeem, grant(R"({"token":"acc","exp":4102444800000,)" + c.data_tail + "}"));
    Answer a = h.call("vault_login_redeem", json{{"code", "X"}});
    if (!c.error.empty()) {
      ASSERT_FALSE(a.ok()) << c.data_tail;
      EXPECT_EQ(a.error(), c.error);
      EXPECT_EQ(*h.stored(kIdentityEntry), identity_text({"dev", kFarFuture, "device", "本機裝置"})) << c.data_tail;
      continue;
    }
    ASSERT_TRUE(a.ok()) << c.data_tail << ": " << a.error();
    EXPECT_EQ(a->dump(), R"({"kind":")" + c.kind + R"(","displayName":")" + c.name + R"("})") << c.data_tail;
    EXPECT_EQ(*h.stored(kIdentityEntry), identity_text({"acc", kFarFuture, c.kind, c.name})) << c.data_tail;
  }
}

TEST(VaultIdentity, BlankCodeIsRefusedWithoutARequest) {
  // Each of these trims to nothing, the last one through an ideographic space and a line
  // separator.
  for (const char* code : {"", "   ", "\t\u3000\u2028\n"}) {
    VaultHarness h;
    Answer a = h.call("vault_login_redeem", json{{"code", code}});
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error(), "BAD_INPUT|請輸入配對碼");
    EXPECT_TRUE(h.service.requests().empty());
  }
  VaultHarness h;
  // A number is rejected while the arguments are read, so the text comes from the argument check
  // and not from the blank-code check.
  Answer a = h.call("vault_login_redeem", json{{"code", 12}});
  EXPECT_EQ(a.error(), "invalid args `code` for command `vault_login_redeem`: invalid type: integer `12`, expected a string");
}

TEST(VaultIdentity, RedeemPassesServiceFailuresOn) {
  VaultHarness h;
  h.service.on("POST", kRedeem, FakeReply::json(400, R"({"success":false,"error":"配對碼無效或已過期"})"));
  Answer a = h.call("vault_login_redeem", json{{"code", "X"}});
  EXPECT_EQ(a.error(), "配對碼無效或已過期");
  // Registering the same path again replaces the earlier reply. A 401 reads as an expired session
  // here too, even though redemption sends no token.
  h.service.on("POST", kRedeem, FakeReply::json(401, "{}"));
  EXPECT_EQ(h.call("vault_login_redeem", json{{"code", "X"}}).error(), "SESSION_EXPIRED|開通身分已過期，請重新連結");
  EXPECT_FALSE(h.stored(kIdentityEntry));
}

TEST(VaultIdentity, LoginStart) {
  VaultHarness h;
  for (const char* bad : {"LINE", "facebook", ""}) {
    Answer a = h.call("vault_login_start", json{{"provider", bad}});
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error(), std::string("BAD_INPUT|不支援的登入方式：") + bad);
  }
  EXPECT_TRUE(h.fake.shell.opened_uris.empty());

  h.set_base("https://example.test/base?x=1&y=2");
  Answer a = h.call("vault_login_start", json{{"provider", "google"}});
  ASSERT_TRUE(a.ok()) << a.error();
  // The base is used as plain text with the path added at its end, so a query in the base stays in
  // front of the path.
  const std::string want = "https://example.test/base?x=1&y=2/api/v1/auth/google/start";
  EXPECT_EQ(*a, ojson(want));
  EXPECT_EQ(h.fake.shell.opened_uris, std::vector<std::string>{want});

  // Not a web address: answered, not opened. A browser that fails is ignored.
  h.fake.shell.opened_uris.clear();
  h.set_base("file:///etc");
  EXPECT_EQ(*h.call("vault_login_start", json{{"provider", "msa"}}), ojson("file:///etc/api/v1/auth/msa/start"));
  EXPECT_TRUE(h.fake.shell.opened_uris.empty());
  h.set_base("http://127.0.0.1:9");
  h.fake.shell.fail_open_uri = "no browser";
  EXPECT_EQ(*h.call("vault_login_start", json{{"provider", "line"}}), ojson("http://127.0.0.1:9/api/v1/auth/line/start"));
  EXPECT_TRUE(h.service.requests().empty());
}

TEST(VaultIdentity, InstallIdIsNormalisedAndKept) {
  struct Case {
    std::optional<std::string> stored;
    bool kept;  // used (lowered) and left as stored
  };
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF";
  // Usable means exactly 32 hex digits in either case. The row with the leading space is also 32
  // characters long, so it shows that the text is neither trimmed nor judged by length alone.
  const std::vector<Case> cases = {
      {upper, true},
      {"0123456789abcdef0123456789abcdef", true},
      {upper.substr(0, 31), false},
      {upper + "0", false},
      {"0123456789abcdeg0123456789abcdef", false},
      {" 0123456789abcdef0123456789abcde", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    VaultHarness h;
    if (c.stored) h.entry(kInstallIdEntry) = *c.stored;
    std::string id = install_id(h.app);
    EXPECT_TRUE(is_install_id(id)) << id;
    if (c.kept) {
      std::string lowered = *c.stored;
      for (char& ch : lowered) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_EQ(id, lowered);
      EXPECT_EQ(h.stored(kInstallIdEntry), c.stored) << "the stored text is not rewritten";
    } else {
      EXPECT_EQ(h.stored(kInstallIdEntry), id) << (c.stored ? *c.stored : "(none)");
    }
    // The next run reads the same identifier back.
    forget_install_id();
    EXPECT_EQ(install_id(h.app), id);
  }
}

TEST(VaultIdentity, InstallIdThatCannotBeStoredStaysTheSameForTheRun) {
  VaultHarness h;
  h.fake.secrets.fail_write = "read-only";
  // The refusal keeps redemption from reaching the identity write, so the failing store affects
  // only the identifier.
  h.service.on("POST", kRedeem, FakeReply::json(200, R"({"success":false,"error":"nope"})"));
  // Both fail (the service refuses the codes); what counts is what they sent.
  (void)h.call("vault_login_redeem", json{{"code", "A"}});
  (void)h.call("vault_login_redeem", json{{"code", "B"}});
  auto log = h.service.requests();
  ASSERT_EQ(log.size(), 2u);
  auto first = json::parse(log[0].body)["install"].get<std::string>();
  EXPECT_TRUE(is_install_id(first));
  EXPECT_EQ(json::parse(log[1].body)["install"], first);
  EXPECT_FALSE(h.stored(kInstallIdEntry));
  // Two fresh identifiers differ, so the equality above comes from remembering the value and not
  // from a constant generator.
  EXPECT_NE(make_install_id(), make_install_id());
}

TEST(VaultIdentity, InstallIdIsNotReplacedWhenTheStoreDoesNotAnswer) {
  VaultHarness h;
  const std::string kept = "0123456789abcdef0123456789abcdef";
  h.entry(kInstallIdEntry) = kept;
  h.fake.secrets.fail_read = "the keyring did not answer in time";
  forget_install_id();
  // A failed read differs from an absent entry. The run still gets a well-formed identifier, but
  // writing that one to the store would overwrite a good one.
  std::string id = install_id(h.app);
  EXPECT_TRUE(is_install_id(id)) << id;
  EXPECT_EQ(h.stored(kInstallIdEntry), kept) << "the stored identifier survives a read that failed";
  // Once the store answers again, a later run finds the identifier it had.
  h.fake.secrets.fail_read.clear();
  forget_install_id();
  EXPECT_EQ(install_id(h.app), kept);
}

TEST(VaultIdentity, StatusAndLogout) {
  VaultHarness h;
  const std::string logged_out = R"({"loggedIn":false,"kind":"","displayName":"","exp":0})";
  EXPECT_EQ(h.call("vault_identity_status")->dump(), logged_out);
  EXPECT_TRUE(h.call("vault_identity_logout")->is_null()) << "nothing stored still answers null";

  h.store_identity("acc", kFarFuture, "line", "Ann");
  // The link expires one millisecond earlier than the identity, so the exp in an answer shows
  // which entry it came from. Status prefers a valid identity and falls back to the link,
  // reporting kind mossbell.
  h.store_link("tok-link", kFarFuture - 1, "Mochi");
  h.entry(kInstallIdEntry) = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(h.call("vault_identity_status")->dump(),
            R"({"loggedIn":true,"kind":"line","displayName":"Ann","exp":4102444800000})");

  EXPECT_TRUE(h.call("vault_identity_logout")->is_null());
  EXPECT_FALSE(h.stored(kIdentityEntry));
  EXPECT_TRUE(h.stored(kLinkTokenEntry));
  EXPECT_TRUE(h.stored(kInstallIdEntry));
  EXPECT_EQ(h.call("vault_identity_status")->dump(),
            R"({"loggedIn":true,"kind":"mossbell","displayName":"Mochi","exp":4102444799999})");

  // An expired link is not reported; a damaged identity counts as none.
  h.store_link("tok-link", 1000);
  // The token and expiry are good here, so only the missing display_name makes the entry unusable.
  h.entry(kIdentityEntry) = R"({"token":"x","exp":4102444800000,"kind":"device"})";
  EXPECT_EQ(h.call("vault_identity_status")->dump(), logged_out);
  EXPECT_TRUE(h.service.requests().empty());

  h.fake.secrets.fail_remove = "Object does not exist at path";
  EXPECT_EQ(h.call("vault_identity_logout").error(), "IO|清除憑證失敗：Object does not exist at path");
  // fail_remove is still set, so the text shows that opening is tried before removal. Status does
  // not pass such a failure on and answers logged out.
  h.fake.secrets.fail_open = "no bus";
  EXPECT_EQ(h.call("vault_identity_logout").error(), "IO|開啟憑證庫失敗：no bus");
  EXPECT_EQ(h.call("vault_identity_status")->dump(), logged_out);
}
