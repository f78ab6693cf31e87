#pragma once
// Shared pieces of the settings tests: a temp home with one pet window, calls
// through the real command table, the locale variables and fixtures.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "fake_app.h"
#include "fake_platform.h"
#include "settings/config.h"
#include "shell/dispatch.h"
#include "shell/files.h"
#include "temp_home.h"

namespace wombi::test {

// Sets LC_ALL, LC_MESSAGES and LANG for one test and puts them back after.
class LocaleEnv {
 public:
  LocaleEnv(const char* lc_all, const char* lc_messages, const char* lang) {
    for (const char* n : kNames) {
      const char* v = getenv(n);
      saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
    }
    put("LC_ALL", lc_all);
    put("LC_MESSAGES", lc_messages);
    put("LANG", lang);
  }
  explicit LocaleEnv(const char* lang) : LocaleEnv(nullptr, nullptr, lang) {}
  ~LocaleEnv() {
    for (size_t i = 0; i < 3; ++i) put(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
  }

 private:
  static constexpr const char* kNames[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  static void put(const char* name, const char* v) {
    if (v) setenv(name, v, 1);
    else unsetenv(name);
  }
  std::vector<std::optional<std::string>> saved_;
};

struct SettingsHarness : test::FakeApp {
  Dispatcher dispatcher{app, all_commands(), 1};

  SettingsHarness() { EXPECT_TRUE(fake.shell.create_window(spec_for("pet")).ok()); }

  Answer call(const std::string& cmd, json args = json::object()) {
    return test::answer_of(dispatcher, fake, Call{cmd, std::move(args), "pet"}, false);
  }

  std::filesystem::path config() const { return config_path(home.folders()); }
  std::filesystem::path backup(const char* ext) const { return config_backup_path(home.folders(), ext); }
  void write_config(const std::string& text) const {
    home.make_folders();
    ASSERT_TRUE(write_file_atomic(config(), text).ok());
  }
  std::optional<std::string> config_text() const { return read_file(config()); }

  // Event names in the order they were sent to window `pet`.
  std::vector<std::string> event_names() const {
    std::vector<std::string> out;
    for (const auto& e : fake.shell.events) out.push_back(e.name);
    return out;
  }
  // Names of the files in the roaming folder.
  std::vector<std::string> roaming_files() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(home.folders().roaming, ec)) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

inline std::string fixture(const std::string& name) {
  auto text = read_file(std::filesystem::path(WOMBI_SOURCE_DIR) / "tests/host/fixtures/settings" / name);
  EXPECT_TRUE(text.has_value()) << name;
  return text.value_or("");
}

}  // namespace wombi::test
