#pragma once
// An App over the fake platform with its own temporary HOME: the starting
// point of every host test that runs commands.
#include <map>
#include <optional>
#include <string>

#include "fake_platform.h"
#include "shell/app.h"
#include "temp_home.h"

namespace wombi::test {

struct FakeApp {
  TempHome home;
  FakePlatform fake;
  App app{fake.platform(), home.folders()};
};

// An environment of exactly these variables.
inline EnvReader env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace wombi::test
