#pragma once
// A fake desktop, a temporary home and our fake service standing in for the
// chat game, with WOMBI_BASE_URL pointed at it for the length of a test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "../fake-service/chat_game.h"
#include "../fake-service/fake_service.h"
#include "app/commands.h"
#include "fake_app.h"
#include "shell/dispatch.h"
#include "sync/client.h"
#include "vault/credentials.h"
#include "vault/link_token.h"

namespace wombi::test {

struct SyncHarness : FakeApp {
  FakeService service;

  SyncHarness() { set_base(service.base_url()); }
  ~SyncHarness() { unsetenv(kGameBaseEnv); }
  void set_base(const std::string& base) { setenv(kGameBaseEnv, base.c_str(), 1); }

  std::optional<std::string> stored(const std::string& name = kLinkTokenEntry) const {
    auto it = fake.secrets.entries.find(name);
    if (it == fake.secrets.entries.end()) return std::nullopt;
    return it->second;
  }
  void store_link(const std::string& token, int64_t exp, const std::string& name = "Mochi") {
    fake.secrets.entries[kLinkTokenEntry] = link_token_text({token, exp, name});
  }

  // One command through the dispatcher, as a page would send it.
  Answer call(const std::string& cmd, json args = json::object()) {
    // A pool that has been waited for takes no more work: one dispatcher per call.
    Dispatcher dispatcher(app, all_commands(), 2);
    return answer_of(dispatcher, fake, Call{cmd, std::move(args), "console"}, true);
  }
};

}  // namespace wombi::test
