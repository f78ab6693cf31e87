#pragma once
// An App over the fake platform with its own temporary HOME: the starting
// point of every host test that runs commands.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "fake_platform.h"
#include "shell/app.h"
#include "shell/dispatch.h"
#include "store/manifest_refresh.h"
#include "temp_home.h"

namespace wombi::test {

struct FakeApp {
  TempHome home;
  FakePlatform fake;
  App app{fake.platform(), home.folders()};
  // A language change refreshes manifests in the background; it must be done
  // with this app before the app goes.
  ~FakeApp() { wait_manifest_refreshes(); }
};

// An environment of exactly these variables.
inline EnvReader env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// One call through the dispatcher, as a page sends it, and its answer once the
// main loop has delivered it. With `wait_pool` the asynchronous bodies are
// waited for first; a pool that has been waited for takes no more work.
inline Answer answer_of(Dispatcher& d, FakePlatform& fake, const Call& call, bool wait_pool) {
  std::optional<Answer> got;
  d.dispatch_command(call, [&](const Answer& a) { got = a; });
  if (wait_pool) d.wait_idle();
  fake.shell.drain();
  EXPECT_TRUE(got.has_value()) << call.command;
  return got.value_or(Answer(Failure{"no answer"}));
}

}  // namespace wombi::test
