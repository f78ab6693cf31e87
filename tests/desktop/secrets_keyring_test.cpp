// The credential store on a real Secret Service. Each case runs again in a
// keyring of its own (scripts/with-keyring), never in the session's.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "../fake-service/fake_service.h"
#include "app/commands.h"
#include "fake_platform.h"
#include "platform/linux/secret_store.h"
#include "secrets_child.h"
#include "shell/dispatch.h"
#include "temp_home.h"
#include "vault/client.h"
#include "vault/credentials.h"

using namespace wombi;
using wombi::test::FakeReply;
using wombi::test::FakeService;

namespace {

// A plain copy of one keyring item, usable after the libsecret objects are released.
struct StoredItem {
  std::string label, secret;
  std::map<std::string, std::string> attributes;
};

// Every item of the keyring that carries service "wombi", read straight from libsecret.
std::vector<StoredItem> wombi_items() {
  std::vector<StoredItem> out;
  GError* err = nullptr;
  SecretService* svc = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
  if (!svc) {
    ADD_FAILURE() << (err ? err->message : "no service");
    if (err) g_error_free(err);
    return out;
  }
  // The table gets no destroy functions because its key and value are string literals.
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, (gpointer) "service", (gpointer) "wombi");
  // SECRET_SEARCH_ALL asks for every match instead of the first, which the item counts in the
  // cases depend on. Without SECRET_SEARCH_LOAD_SECRETS the items would come without their secret
  // values.
  GList* items = secret_service_search_sync(
      svc, nullptr, attrs, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &err);
  g_hash_table_unref(attrs);
  // The error is recorded but the function goes on, so the service is still released at the end.
  if (err) {
    ADD_FAILURE() << err->message;
    g_error_free(err);
  }
  for (GList* l = items; l; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    StoredItem s;
    gchar* label = secret_item_get_label(item);
    s.label = label ? label : "";
    g_free(label);
    // Null when no secret was loaded, which leaves the field empty. The length comes with the
    // bytes, so they are not read as a terminated string.
    if (SecretValue* v = secret_item_get_secret(item)) {
      gsize len = 0;
      const gchar* b = secret_value_get(v, &len);
      s.secret.assign(b, len);
      secret_value_unref(v);
    }
    GHashTable* a = secret_item_get_attributes(item);
    GHashTableIter it;
    gpointer k, val;
    g_hash_table_iter_init(&it, a);
    while (g_hash_table_iter_next(&it, &k, &val)) s.attributes[static_cast<char*>(k)] = static_cast<char*>(val);
    g_hash_table_unref(a);
    out.push_back(s);
  }
  // Drops the reference to each item along with the list; the copies in `out` do not depend on
  // them.
  g_list_free_full(items, g_object_unref);
  g_object_unref(svc);
  return out;
}

// The DISABLED_ prefix makes googletest pass these cases over unless it is told to run disabled
// ones, as the parent cases do.
class DISABLED_SecretsKeyringChild : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both flags are needed before the store is touched: run by hand in a normal session, the
    // removals below would delete the user's own entries. A skipped case writes no marker, so a
    // parent notices it.
    if (!test::in_child("WOMBI_KEYRING_CHILD") || !test::in_child("WOMBI_TEST_KEYRING"))
      GTEST_SKIP() << "runs only inside its parent case, in a private keyring";
    // Each case starts from an empty store. Removing a missing entry succeeds, so this holds on a
    // fresh keyring too.
    for (const char* e : {kIdentityEntry, kInstallIdEntry, kLinkTokenEntry}) ASSERT_TRUE(store.remove(e).ok());
  }
  platform::SecretStore store;
};

// The fake platform with the real credential store put in its place. Members are built in
// declaration order and must keep it: plat uses fake and store, and app uses plat and home.
struct RealStoreApp {
  test::TempHome home;
  test::FakePlatform fake;
  platform::SecretStore store;
  platform::Platform plat = [this] {
    platform::Platform p = fake.platform();
    p.secrets = &store;
    return p;
  }();
  App app{plat, home.folders()};

  // The answer is read only after the dispatcher is idle and the fake shell is drained. If none
  // has come by then, the caller gets a "no answer" failure instead of an empty optional.
  Answer call(const std::string& cmd, json args = json::object()) {
    std::optional<Answer> got;
    Dispatcher d(app, all_commands(), 2);
    d.dispatch_command(Call{cmd, std::move(args), "console"}, [&](const Answer& a) { got = a; });
    d.wait_idle();
    fake.shell.drain();
    return got.value_or(Answer(Failure{"no answer"}));
  }
};

// Ends the process when a call on this thread has not returned in time.
class Watchdog {
 public:
  explicit Watchdog(int seconds) {
    th_ = std::thread([this, seconds] {
      // Sleeps in steps of 100 ms, so 20 seconds is 200 rounds, and the destructor waits for about
      // one step at most.
      for (int i = 0; i < seconds * 10 && !done_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (!done_) {
        fprintf(stderr, "a credential store call blocked the main thread\n");
        // The main thread is stuck at this point, so the process ends without unwinding. No marker
        // is written, and the parent case fails instead of hanging.
        _exit(3);
      }
    });
  }
  ~Watchdog() {
    // Must come before the join; otherwise the thread would run out its time and end the process.
    done_ = true;
    th_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread th_;
};

}  // namespace

TEST(SecretsKeyring, EntriesRoundTrip) { test::run_in_private_keyring("DISABLED_SecretsKeyringChild.EntriesRoundTrip"); }

TEST_F(DISABLED_SecretsKeyringChild, EntriesRoundTrip) {
  ASSERT_TRUE(store.open().ok());
  auto missing = store.read("vault-identity");
  // A missing entry is a successful read without a value, not an error.
  ASSERT_TRUE(missing.ok()) << missing.error();
  EXPECT_FALSE(missing->has_value());

  // An escaped quote and non-ASCII text show that the stored text comes back byte for byte.
  const std::string text = R"({"token":"t\"ok 本機","exp":1})";
  // Written twice so that the count of one item below proves replacement.
  ASSERT_TRUE(store.write("vault-identity", "first").ok());
  ASSERT_TRUE(store.write("vault-identity", text).ok());
  EXPECT_EQ(store.read("vault-identity")->value_or(""), text);

  auto items = wombi_items();
  ASSERT_EQ(items.size(), 1u) << "a write replaces the entry";
  EXPECT_EQ(items[0].secret, text);
  auto attrs = items[0].attributes;
  attrs.erase("xdg:schema");  // the keyring's own bookkeeping
  EXPECT_EQ(attrs, (std::map<std::string, std::string>{{"service", "wombi"}, {"account", "vault-identity"}}));
  // Labels and attributes are not protected the way the secret is, so no part of the token may
  // appear there.
  EXPECT_EQ(items[0].label.find("t\\\"ok"), std::string::npos);

  // Off the main thread (where prompts are allowed) the same entry is seen.
  std::string seen;
  // A failed ASSERT here leaves only the lambda, not the case; the checks after the join catch
  // what it missed. The join also makes `seen` ready to read.
  std::thread([&] {
    ASSERT_TRUE(store.write("install-id", "0123456789abcdef0123456789abcdef").ok());
    seen = store.read("vault-identity")->value_or("");
  }).join();
  EXPECT_EQ(seen, text);
  EXPECT_EQ(store.read("install-id")->value_or(""), "0123456789abcdef0123456789abcdef");

  ASSERT_TRUE(store.remove("vault-identity").ok());
  EXPECT_FALSE(store.read("vault-identity")->has_value());
  EXPECT_TRUE(store.remove("vault-identity").ok()) << "a missing entry counts as deleted";
  std::thread([&] { EXPECT_TRUE(store.remove("install-id").ok()); }).join();
  EXPECT_TRUE(wombi_items().empty());
  // Kept last, since a failed ASSERT returns before it. The exit status is not enough: a filter
  // that matches no case also ends with 0.
  test::mark_child_done();
}

TEST(SecretsKeyring, IdentityCommandsKeepTokensInTheSecretOnly) {
  test::run_in_private_keyring("DISABLED_SecretsKeyringChild.IdentityCommandsKeepTokensInTheSecretOnly");
}

TEST_F(DISABLED_SecretsKeyringChild, IdentityCommandsKeepTokensInTheSecretOnly) {
  FakeService svc;
  // Points the client at the fake service, so the requests below land in its log.
  setenv(kVaultBaseEnv, svc.base_url().c_str(), 1);
  forget_install_id();
  svc.on("POST", "/api/v1/device/register",
         FakeReply::json(200, R"({"success":true,"data":{"token":"dev-SECRET","exp":4102444800000}})"));
  svc.on("POST", "/api/v1/auth/redeem",
         FakeReply::json(200, R"({"success":true,"data":{"token":"acc-SECRET","exp":4102444800000,"kind":"google","displayName":"Ann"}})"));
  svc.on("GET", "/api/v1/notifications", FakeReply::json(200, R"({"success":true,"data":[]})"));
  RealStoreApp h;

  Answer reg = h.call("vault_device_register");
  ASSERT_TRUE(reg.ok()) << reg.error();
  EXPECT_EQ((*reg)["kind"], "device");
  EXPECT_EQ(store.read(kIdentityEntry)->value_or(""),
            R"({"token":"dev-SECRET","exp":4102444800000,"kind":"device","display_name":"本機裝置"})");
  // Refused while an identity is stored. The request count further down shows that the service was
  // not asked.
  EXPECT_EQ(h.call("vault_device_register").error(), "CONFLICT|已有開通身分；要更換請先解除連結");

  Answer red = h.call("vault_login_redeem", json{{"code", " pair-1 "}});
  ASSERT_TRUE(red.ok()) << red.error();
  ASSERT_TRUE(vault_get(h.app, "/api/v1/notifications", "en").ok());
  auto log = svc.requests();
  // Registration, redeeming and the notification list make three; a second registration sent out
  // would have made four.
  ASSERT_EQ(log.size(), 3u);
  // The redeemed token has replaced the device token from the first step.
  EXPECT_EQ(log[2].header("Authorization"), "Bearer acc-SECRET");
  std::string install = store.read(kInstallIdEntry)->value_or("");
  // The code was given with spaces around it and is sent trimmed, together with the stored install
  // identifier.
  EXPECT_EQ(log[1].body, R"({"code":"pair-1","install":")" + install + R"("})");

  // Both tokens contain "SECRET", so one search finds either of them.
  for (const auto& item : wombi_items()) {
    EXPECT_EQ(item.label.find("SECRET"), std::string::npos) << item.label;
    for (const auto& [k, v] : item.attributes) EXPECT_EQ(v.find("SECRET"), std::string::npos) << k;
  }

  EXPECT_TRUE(h.call("vault_identity_logout")->is_null());
  EXPECT_FALSE(store.read(kIdentityEntry)->has_value());
  EXPECT_EQ((*h.call("vault_identity_status"))["loggedIn"], false);
  // Logging out removes the identity but keeps the install identifier.
  EXPECT_EQ(store.read(kInstallIdEntry)->value_or(""), install);
  unsetenv(kVaultBaseEnv);
  forget_install_id();
  test::mark_child_done();
}

// In a keyring of its own, locked: the main thread gets answers at once instead of a prompt.
TEST(SecretsLocked, MainThreadCallsDoNotWaitForAPrompt) {
  test::run_in_private_keyring("DISABLED_SecretsLockedChild.Run");
}

// Disabled in ordinary runs: the case above starts it in its own session.
TEST(DISABLED_SecretsLockedChild, Run) {
  if (!test::in_child("WOMBI_KEYRING_CHILD")) GTEST_SKIP() << "runs only inside SecretsLocked";
  ASSERT_TRUE(test::in_child("WOMBI_TEST_KEYRING"));
  RealStoreApp h;
  ASSERT_TRUE(h.store.write(kIdentityEntry, identity_text({"tok", 4102444800000, "device", "本機裝置"})).ok());
  // Confirms the identity is readable first, so the logged-out answer below can only come from the
  // lock.
  ASSERT_EQ((*h.call("vault_identity_status"))["loggedIn"], true);

  GError* err = nullptr;
  SecretService* svc = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
  ASSERT_TRUE(svc);
  SecretCollection* login =
      secret_collection_for_alias_sync(svc, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &err);
  ASSERT_TRUE(login) << (err ? err->message : "");
  // The lock call takes a list of objects. Freeing the list does not release the collection, which
  // has its own unref.
  GList* objects = g_list_append(nullptr, login);
  ASSERT_TRUE(secret_service_lock_sync(svc, objects, nullptr, nullptr, &err)) << (err ? err->message : "");
  g_list_free(objects);
  g_object_unref(login);
  g_object_unref(svc);

  {
    // Covers just the calls that might prompt, and is stopped at the end of this block, before the
    // marker is written.
    Watchdog dog(20);
    auto r = h.store.read(kIdentityEntry);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "the keyring is locked");
    auto w = h.store.write(kIdentityEntry, "x");
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error(), "the keyring is locked");
    // Status reports a locked keyring as logged out instead of failing.
    EXPECT_EQ(h.call("vault_identity_status")->dump(), R"({"loggedIn":false,"kind":"","displayName":"","exp":0})");
    // "NOT_LINKED|" is 11 characters long; the text after it is not checked.
    EXPECT_EQ(require_session(h.app).error().substr(0, 11), "NOT_LINKED|");
    // Deleting either works or fails; it must not wait for the user.
    (void)h.call("vault_identity_logout");
  }
  test::mark_child_done();
}

// A keyring daemon without a login keyring: nothing can be kept, so nothing is asked of the service.
TEST(SecretsNoLoginKeyring, GrantsAreNotSpent) {
  test::run_in_private_keyring("DISABLED_SecretsNoLoginKeyringChild.Run", {"WOMBI_KEYRING_PASSWORD="});
}

// Disabled in ordinary runs: the case above starts it in its own session.
TEST(DISABLED_SecretsNoLoginKeyringChild, Run) {
  if (!test::in_child("WOMBI_KEYRING_CHILD")) GTEST_SKIP() << "runs only inside SecretsNoLoginKeyring";
  // Guards the whole case, since any store call in it could wait for a prompt.
  Watchdog dog(30);
  FakeService svc;
  setenv(kVaultBaseEnv, svc.base_url().c_str(), 1);
  // Both routes would answer with success, so the empty log at the end shows the commands stopped
  // before sending anything.
  svc.on("POST", "/api/v1/device/register",
         FakeReply::json(200, R"({"success":true,"data":{"token":"t","exp":4102444800000}})"));
  svc.on("POST", "/api/v1/auth/redeem",
         FakeReply::json(200, R"({"success":true,"data":{"token":"t","exp":4102444800000}})"));
  RealStoreApp h;
  EXPECT_EQ((*h.call("vault_identity_status"))["loggedIn"], false);
  for (const char* cmd : {"vault_device_register", "vault_login_redeem"}) {
    Answer a = h.call(cmd, json{{"code", "AB"}});
    ASSERT_FALSE(a.ok()) << cmd;
    // rfind from position 0 tests for a prefix; the reason after it is the store's own.
    EXPECT_EQ(a.error().rfind("IO|開啟憑證庫失敗：", 0), 0u) << a.error();
  }
  EXPECT_TRUE(svc.requests().empty());
  unsetenv(kVaultBaseEnv);
  test::mark_child_done();
}
