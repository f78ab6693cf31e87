#pragma once
// A fake desktop, a temporary home and our fake web service, with the base
// address pointed at it for the length of a test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "../fake-service/fake_service.h"
#include "app/commands.h"
#include "fake_app.h"
#include "fake_platform.h"
#include "shell/dispatch.h"
#include "temp_home.h"
#include "vault/client.h"
#include "vault/credentials.h"

namespace wombi::test {

inline constexpr int64_t kFarFuture = 4102444800000;  // 2100-01-01

struct VaultHarness : test::FakeApp {
  FakeService service;

  VaultHarness() {
    set_base(service.base_url());
    forget_install_id();
  }
  ~VaultHarness() {
    wait_manifest_refreshes();  // it may still be asking our service
    unsetenv(kVaultBaseEnv);
    forget_install_id();
  }
  void set_base(const std::string& base) { setenv(kVaultBaseEnv, base.c_str(), 1); }

  std::string& entry(const std::string& name) { return fake.secrets.entries[name]; }
  std::optional<std::string> stored(const std::string& name) const {
    auto it = fake.secrets.entries.find(name);
    if (it == fake.secrets.entries.end()) return std::nullopt;
    return it->second;
  }
  void store_identity(const std::string& token, int64_t exp, const std::string& kind = "device",
                      const std::string& name = "本機裝置") {
    entry(kIdentityEntry) = identity_text({token, exp, kind, name});
  }
  void store_link(const std::string& token, int64_t exp, const std::string& name = "Mochi") {
    nlohmann::ordered_json j{{"token", token}, {"exp", exp}, {"display_name", name}};
    entry(kLinkTokenEntry) = j.dump();
  }

  // One command through the dispatcher, as a page would send it.
  Answer call(const std::string& cmd, json args = json::object()) {
    // A pool that has been waited for takes no more work: one dispatcher per call.
    Dispatcher dispatcher(app, all_commands(), 2);
    return test::answer_of(dispatcher, fake, Call{cmd, std::move(args), "console"}, true);
  }
};

}  // namespace wombi::test
