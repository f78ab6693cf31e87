// A desktop session without any Secret Service: reads find nothing, writes
// fail with the store's IO text, and no one-time grant is spent.
#include <gtest/gtest.h>

#include <regex>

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

// The child runs to its end inside this call, so the temporary home outlives it.
TEST(SecretsNoService, AnswersWithoutASecretService) {
  test::TempHome home;
  test::run_on_bare_bus(home.root(), "DISABLED_SecretsNoServiceChild.*", "WOMBI_NO_SECRETS_CHILD");
}

// Disabled in ordinary runs: the case above starts it in its own session.
TEST(DISABLED_SecretsNoServiceChild, Run) {
  // Without the flag the store could be the user's real one, which the write below would change.
  if (!test::in_child("WOMBI_NO_SECRETS_CHILD")) GTEST_SKIP() << "runs only inside SecretsNoService";
  test::TempHome home;
  test::FakePlatform fake;
  platform::SecretStore store;
  platform::Platform plat = fake.platform();
  // The real store goes in before the App is built from this platform.
  plat.secrets = &store;
  App app{plat, home.folders()};
  FakeService svc;
  setenv(kVaultBaseEnv, svc.base_url().c_str(), 1);
  // Successful replies are ready for both grants, so a command that did send a request would show
  // up in the log.
  svc.on("POST", "/api/v1/device/register",
         FakeReply::json(200, R"({"success":true,"data":{"token":"t","exp":4102444800000}})"));
  svc.on("POST", "/api/v1/auth/redeem",
         FakeReply::json(200, R"({"success":true,"data":{"token":"t","exp":4102444800000}})"));

  auto opened = store.open();
  ASSERT_FALSE(opened.ok());
  // Kept to build the expected command errors, which must carry the store's own reason after the
  // IO prefix.
  const std::string reason = opened.error();
  EXPECT_FALSE(reason.empty());
  // The D-Bus error name must not leak into text that reaches the page.
  EXPECT_EQ(reason.find("GDBus.Error"), std::string::npos) << reason;
  EXPECT_FALSE(store.read(kIdentityEntry).ok());
  EXPECT_FALSE(store.write(kIdentityEntry, "x").ok());

  // The answer is read only once the dispatcher is idle and the fake shell drained; a call that
  // never answers becomes a failure.
  auto call = [&](const std::string& cmd, json args = json::object()) {
    std::optional<Answer> got;
    Dispatcher d(app, all_commands(), 2);
    d.dispatch_command(Call{cmd, std::move(args), "console"}, [&](const Answer& a) { got = a; });
    d.wait_idle();
    fake.shell.drain();
    return got.value_or(Answer(Failure{"no answer"}));
  };
  const std::string io = "IO|開啟憑證庫失敗：" + reason;
  // Status takes an unreadable store as logged out, while the commands that must change the store
  // report the IO error.
  EXPECT_EQ(call("vault_identity_status")->dump(), R"({"loggedIn":false,"kind":"","displayName":"","exp":0})");
  EXPECT_EQ(require_session(app).error().substr(0, 11), "NOT_LINKED|");
  EXPECT_EQ(call("vault_device_register").error(), io);
  EXPECT_EQ(call("vault_login_redeem", json{{"code", "AB"}}).error(), io);
  EXPECT_EQ(call("vault_identity_logout").error(), io);
  EXPECT_TRUE(svc.requests().empty()) << "no grant may be spent that cannot be kept";

  // The install identifier still serves the run.
  std::string id = install_id(app);
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << id;
  // Store writes fail here, so getting the same identifier twice shows that it is remembered
  // within the process.
  EXPECT_EQ(install_id(app), id);
  unsetenv(kVaultBaseEnv);
  test::mark_child_done();
}
