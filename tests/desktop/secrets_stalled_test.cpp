// A Secret Service that takes every call and never answers: on the main loop
// the store gives up quickly instead of holding every pet for the bus's own
// time limit, and the identity reads as absent.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>

#include "app/commands.h"
#include "fake_platform.h"
#include "platform/linux/secret_store.h"
#include "secrets_child.h"
#include "shell/dispatch.h"
#include "temp_home.h"
#include "vault/credentials.h"

using namespace wombi;
using namespace std::chrono_literals;

namespace {

// Owns the store's bus name on a connection of its own and drops every call
// that reaches it, as a hung keyring daemon would.
class StalledService {
 public:
  StalledService() {
    GError* err = nullptr;
    conn_ = g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    if (!conn_) {
      g_clear_error(&err);
      return;
    }
    g_dbus_connection_add_filter(conn_, &StalledService::drop_calls, nullptr, nullptr);
    GVariant* r = g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName",
                                              g_variant_new("(su)", "org.freedesktop.secrets", 4u),
                                              G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    if (r) {
      guint32 code = 0;
      g_variant_get(r, "(u)", &code);
      owned_ = code == 1;  // the primary owner
      g_variant_unref(r);
    }
    g_clear_error(&err);
  }
  ~StalledService() {
    if (conn_) g_object_unref(conn_);
  }
  bool owned() const { return owned_; }

 private:
  static GDBusMessage* drop_calls(GDBusConnection*, GDBusMessage* msg, gboolean incoming, gpointer) {
    if (incoming && g_dbus_message_get_message_type(msg) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
      g_object_unref(msg);
      return nullptr;
    }
    return msg;
  }
  GDBusConnection* conn_ = nullptr;
  bool owned_ = false;
};

template <class F>
std::chrono::milliseconds time_of(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
}

}  // namespace

TEST(SecretsStalled, MainLoopCallsGiveUpQuickly) {
  test::TempHome home;
  test::run_on_bare_bus(home.root(), "DISABLED_SecretsStalledChild.*", "WOMBI_STALLED_SECRETS_CHILD");
}

// Disabled in ordinary runs: the case above starts it in its own session.
TEST(DISABLED_SecretsStalledChild, Run) {
  if (!test::in_child("WOMBI_STALLED_SECRETS_CHILD")) GTEST_SKIP() << "runs only inside SecretsStalled";
  StalledService stalled;
  ASSERT_TRUE(stalled.owned());
  test::TempHome home;
  test::FakePlatform fake;
  // Made on this thread, which it takes for the main loop's.
  platform::SecretStore store;
  platform::Platform plat = fake.platform();
  plat.secrets = &store;
  App app{plat, home.folders()};

  // The bus alone would wait 25 s for each call.
  Status opened;
  auto first = time_of([&] { opened = store.open(); });
  EXPECT_LT(first, 5s);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "the keyring did not answer in time");

  // Having stalled once, the store is not asked again for a while: the calls
  // that follow give up at once.
  Result<std::optional<std::string>> read = std::optional<std::string>{};
  Status wrote;
  std::optional<Answer> got;
  auto after = time_of([&] {
    read = store.read(kIdentityEntry);
    wrote = store.write(kIdentityEntry, "x");
    Dispatcher d(app, all_commands(), 2);
    d.dispatch_command(Call{"vault_identity_status", json::object(), "console"}, [&](const Answer& a) { got = a; });
    d.wait_idle();
    fake.shell.drain();
  });
  EXPECT_LT(after, 500ms);
  EXPECT_FALSE(read.ok());
  EXPECT_FALSE(wrote.ok());
  // A command on the main loop answers as if nobody were signed in.
  ASSERT_TRUE(got && got->ok());
  EXPECT_EQ((*got)->dump(), R"({"loggedIn":false,"kind":"","displayName":"","exp":0})");
  test::mark_child_done();
}
