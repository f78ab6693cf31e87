// A desktop session without any Secret Service: reads find nothing, writes
// fail with the store's IO text, and no one-time grant is spent.
#include <gtest/gtest.h>

#include <fstream>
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

namespace {

// A session bus that can start nothing: no service directories at all.
const char* kBareBus = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

}  // namespace

TEST(SecretsNoService, AnswersWithoutASecretService) {
  test::TempHome home;
  auto conf = home.root() / "bus.conf";
  std::ofstream(conf) << kBareBus;
  auto marker = home.root() / "marker";
  std::string root = home.root().string();
  int rc = test::run_child({"dbus-run-session", "--config-file=" + conf.string(), "--", test::self_exe(),
                            "--gtest_filter=DISABLED_SecretsNoServiceChild.*", "--gtest_also_run_disabled_tests"},
                           {"WOMBI_NO_SECRETS_CHILD=1", std::string(test::kChildMarkerEnv) + "=" + marker.string(),
                            "HOME=" + root, "XDG_CONFIG_HOME=" + root + "/.config",
                            "XDG_DATA_HOME=" + root + "/.local/share", "XDG_CACHE_HOME=" + root + "/.cache"});
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(test::child_marked(marker)) << "the no-service case did not run to its end";
}

// Disabled in ordinary runs: the case above starts it in its own session.
TEST(DISABLED_SecretsNoServiceChild, Run) {
  if (!test::in_child("WOMBI_NO_SECRETS_CHILD")) GTEST_SKIP() << "runs only inside SecretsNoService";
  test::TempHome home;
  test::FakePlatform fake;
  platform::SecretStore store;
  platform::Platform plat = fake.platform();
  plat.secrets = &store;
  App app{plat, home.folders()};
  FakeService svc;
  setenv(kVaultBaseEnv, svc.base_url().c_str(), 1);
  svc.on("POST", "/api/v1/device/register",
         FakeReply::json(200, R"({"success":true,"data":{"token":"t","exp":4102444800000}})"));
  svc.on("POST", "/api/v1/auth/redeem",
         FakeReply::json(200, R"({"success":true,"data":{"token":"t","exp":4102444800000}})"));

  auto opened = store.open();
  ASSERT_FALSE(opened.ok());
  const std::string reason = opened.error();
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(reason.find("GDBus.Error"), std::string::npos) << reason;
  EXPECT_FALSE(store.read(kIdentityEntry).ok());
  EXPECT_FALSE(store.write(kIdentityEntry, "x").ok());

  auto call = [&](const std::string& cmd, json args = json::object()) {
    std::optional<Answer> got;
    Dispatcher d(app, all_commands(), 2);
    d.dispatch_command(Call{cmd, std::move(args), "console"}, [&](const Answer& a) { got = a; });
    d.wait_idle();
    fake.shell.drain();
    return got.value_or(Answer(Failure{"no answer"}));
  };
  const std::string io = "IO|開啟憑證庫失敗：" + reason;
  EXPECT_EQ(call("vault_identity_status")->dump(), R"({"loggedIn":false,"kind":"","displayName":"","exp":0})");
  EXPECT_EQ(require_session(app).error().substr(0, 11), "NOT_LINKED|");
  EXPECT_EQ(call("vault_device_register").error(), io);
  EXPECT_EQ(call("vault_login_redeem", json{{"code", "AB"}}).error(), io);
  EXPECT_EQ(call("vault_identity_logout").error(), io);
  EXPECT_TRUE(svc.requests().empty()) << "no grant may be spent that cannot be kept";

  // The install identifier still serves the run.
  std::string id = install_id(app);
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << id;
  EXPECT_EQ(install_id(app), id);
  unsetenv(kVaultBaseEnv);
  test::mark_child_done();
}
