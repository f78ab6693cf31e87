/*
 * Checks how the language is chosen, stored and used to look up the host's texts. A supported name
 * in ui.locale wins; otherwise the first non-empty of LC_ALL, LC_MESSAGES and LANG decides, with
 * English for an "en" prefix and Chinese for the rest. Tests of the plain functions pass the
 * environment in as a map, while tests that go through a command set the real variables with
 * LocaleEnv. The current language is shared by the whole process, so tests set it before relying
 * on it.
 */
#include <gtest/gtest.h>

#include "fake_app.h"

#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "settings/host_texts.h"
#include "settings/locale.h"
#include "settings_harness.h"

using namespace wombi;
using wombi::test::LocaleEnv;
using wombi::test::SettingsHarness;

namespace {
using test::env_of;

// Builds the expected answer. The source is "config" when the setting names a language and "auto"
// when the desktop decides.
json report(const std::string& locale, const std::string& source, const std::string& system) {
  return json{{"locale", locale}, {"source", source}, {"system", system}};
}
}  // namespace

// The first non-empty variable settles the matter even if its language is not supported: French in
// LC_ALL gives Chinese and does not pass on to an English LANG. An empty variable is skipped as if
// unset, and case does not matter in the prefix.
TEST(SystemLanguage, FirstNonEmptyLocaleVariableThenPrefix) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{}, "zh-Hant"},
      {{{"LANG", "en_US.UTF-8"}}, "en"},
      {{{"LANG", "en"}}, "en"},
      {{{"LANG", "EN_gb"}}, "en"},
      {{{"LANG", "ZH_TW.UTF-8"}}, "zh-Hant"},
      {{{"LANG", "zh_CN.UTF-8"}}, "zh-Hant"},
      {{{"LANG", "ja_JP.UTF-8"}}, "zh-Hant"},
      {{{"LANG", "C"}}, "zh-Hant"},
      {{{"LANG", "POSIX"}}, "zh-Hant"},
      {{{"LANG", "C.UTF-8"}}, "zh-Hant"},
      {{{"LANG", "e"}}, "zh-Hant"},
      {{{"LANG", "en\xff"}}, "zh-Hant"},
      {{{"LC_ALL", "fr_FR.UTF-8"}, {"LANG", "en_US.UTF-8"}}, "zh-Hant"},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", "en_GB.UTF-8"}, {"LANG", "zh_TW.UTF-8"}}, "en"},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "en_AU"}}, "en"},
      {{{"LC_ALL", "en_US.UTF-8"}, {"LC_MESSAGES", "zh_TW"}}, "en"},
      {{{"LANGUAGE", "en_US"}}, "zh-Hant"},  // not one of the three
  };
  for (const auto& c : cases) {
    std::string shown;
    for (auto& [k, v] : c.env) shown += k + "=" + v + " ";
    EXPECT_EQ(system_language(env_of(c.env)), c.want) << shown;
  }
}

// The setting must match a supported name exactly and sit under "ui" in a root object; otherwise
// the answer is the same as for "auto". The system field reports the desktop's language even when
// the setting wins, so "zh-Hant" on an English desktop still shows "en" there.
TEST(ResolveLocale, SettingNamesALanguageOrTheDesktopDecides) {
  struct Case {
    std::optional<std::string> file;
    std::string lang;
    json want;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "en_US.UTF-8", report("en", "auto", "en")},
      {R"({"ui": {"locale": "auto"}})", "en_US.UTF-8", report("en", "auto", "en")},
      {R"({"ui": {"locale": "zh-Hant"}})", "en_US.UTF-8", report("zh-Hant", "config", "en")},
      {R"({"ui": {"locale": "en"}})", "C", report("en", "config", "zh-Hant")},
      {R"({"ui": {"locale": "English"}})", "C", report("zh-Hant", "auto", "zh-Hant")},
      {R"({"ui": {"locale": ""}})", "en_GB", report("en", "auto", "en")},
      {R"({"ui": {"locale": "EN"}})", "C", report("zh-Hant", "auto", "zh-Hant")},
      {R"({"ui": {"locale": "zh-TW"}})", "en_US", report("en", "auto", "en")},
      {R"({"ui": {"locale": 1}})", "en_US", report("en", "auto", "en")},
      {R"({"ui": "en"})", "C", report("zh-Hant", "auto", "zh-Hant")},
      {R"({"locale": "en"})", "C", report("zh-Hant", "auto", "zh-Hant")},
      {R"([{"ui": {"locale": "en"}}])", "C", report("zh-Hant", "auto", "zh-Hant")},
      {R"({"ui": {"locale": "en"})", "C", report("zh-Hant", "auto", "zh-Hant")},  // not JSON
  };
  for (const auto& c : cases) {
    SettingsHarness h;
    if (c.file) h.write_config(*c.file);
    EXPECT_EQ(resolve_locale(h.home.folders(), env_of({{"LANG", c.lang}})), c.want) << c.file.value_or("(none)");
  }
}

// The report is worked out afresh from the file and the environment on each call, so the second
// answer follows the rewritten file. It may differ from the language in use, which must stay
// Chinese throughout.
TEST(AppLocale, ReportsFromTheEnvironmentWithoutChangingTheLanguage) {
  LocaleEnv env("en_US.UTF-8");
  SettingsHarness h;
  set_locale("zh-Hant");
  Answer a = h.call("app_locale");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a.value().dump(), R"({"locale":"en","source":"auto","system":"en"})");
  h.write_config(R"({"ui": {"locale": "zh-Hant"}})");
  EXPECT_EQ(h.call("app_locale").value(), report("zh-Hant", "config", "en"));
  EXPECT_EQ(current_locale(), "zh-Hant");
  EXPECT_TRUE(h.fake.shell.events.empty());
}

// The file stores the preference as given, while the current language becomes what it resolves to:
// "auto" is written as "auto" but switches to "en" on an English desktop.
TEST(SetLocalePref, StoresReportsAndBroadcasts) {
  struct Case {
    std::string lang, before, pref, now;
  };
  const std::vector<Case> cases = {
      {"en_US.UTF-8", "zh-Hant", "auto", "en"},
      {"en_US.UTF-8", "en", "auto", "en"},  // no change still broadcasts and rebuilds the tray
      {"en_US.UTF-8", "en", "zh-Hant", "zh-Hant"},
      {"C", "zh-Hant", "en", "en"},
      {"C", "", "auto", "zh-Hant"},
  };
  for (const auto& c : cases) {
    LocaleEnv env(c.lang.c_str());
    SettingsHarness h;
    h.write_config(R"({"version": 2, "ui": {"theme": "dark"}})");
    set_locale(c.before);
    Answer a = h.call("set_locale_pref", json{{"locale", c.pref}});
    ASSERT_TRUE(a.ok()) << a.error();
    EXPECT_TRUE(a.value().is_null());
    EXPECT_EQ(h.config_text(),
              "{\n  \"ui\": {\n    \"locale\": \"" + c.pref + "\",\n    \"theme\": \"dark\"\n  },\n  \"version\": 2\n}");
    EXPECT_EQ(current_locale(), c.now);
    // A new language refreshes the characters' manifests, which ends with
    // "characters-changed" and a second tray rebuild; the same one does not.
    wait_manifest_refreshes();
    h.fake.shell.drain();
    // An empty language before start-up also counts as different, so the last case refreshes the
    // manifests although the texts were Chinese already.
    const bool changed = c.before != c.now;
    std::vector<std::string> want = {"locale-changed"};  // and no config-changed
    if (changed) want.push_back("characters-changed");
    EXPECT_EQ(h.event_names(), want) << c.before << " -> " << c.pref;
    // Windows receive the resolved language, not the word "auto". This event is first because it
    // is sent by the command itself, before the refresh ends.
    EXPECT_EQ(h.fake.shell.events[0].payload, "{\"locale\":\"" + c.now + "\"}");
    EXPECT_EQ(h.fake.tray.menu_sets, changed ? 2 : 1);
  }
}

// Names are matched exactly, including case and the trailing space in "auto ".
TEST(SetLocalePref, RefusesOtherNamesAndLeavesTheFile) {
  LocaleEnv env("en_US.UTF-8");
  // The odd spacing is deliberate: parsing and rewriting the file would change it, so an equal
  // text proves it was not written.
  const std::string file = "{ \"ui\" : {\"locale\": \"zh-Hant\"} }\n";
  for (std::string bad : {"EN", "", "zh-hant", "zh-TW", "english", "auto "}) {
    SettingsHarness h;
    h.write_config(file);
    set_locale("zh-Hant");
    Answer a = h.call("set_locale_pref", json{{"locale", bad}});
    ASSERT_FALSE(a.ok()) << bad;
    EXPECT_EQ(a.error(), "BAD_INPUT|不支援的語言：" + bad);
    EXPECT_EQ(h.config_text(), file);
    EXPECT_EQ(current_locale(), "zh-Hant");
    EXPECT_TRUE(h.fake.shell.events.empty());
    EXPECT_EQ(h.fake.tray.menu_sets, 0);
  }
}

// An empty or unknown language reads the Chinese texts. An unknown key comes back as itself, so a
// missing text shows up on screen as its key, and placeholders such as {slot} are left for the
// caller to fill.
TEST(HostTexts, CurrentLanguageWithChineseFallback) {
  struct Case {
    std::string locale, key, want;
  };
  const std::vector<Case> cases = {
      {"en", "tray.quit", "Quit"},
      {"zh-Hant", "tray.quit", "離開"},
      {"", "tray.quit", "離開"},
      {"fr", "tray.quit", "離開"},
      {"en", "tray.autostart", "Start at login"},
      {"zh-Hant", "tray.autostart", "開機自啟"},
      {"en", "tray.petSlot", "Pet {slot} 🐾"},
      {"zh-Hant", "win.console", "Perchling 設定主控台"},
      {"en", "pet.name.cat_orange", "Tangerine"},
      {"en", "no.such.key", "no.such.key"},
      {"zh-Hant", "", ""},
  };
  for (const auto& c : cases) {
    set_locale(c.locale);
    EXPECT_EQ(tr(c.key), c.want) << c.locale << " " << c.key;
  }
  set_locale("en");
  // Unlike tr, this tells a missing text from a present one, for callers that have their own
  // fallback.
  EXPECT_FALSE(tr_opt("no.such.key").has_value());
  EXPECT_EQ(tr_opt("tray.size.small"), "Small (70%)");
}

// A key held by one dictionary alone would show the wrong language or the bare key. The list after
// the comparison catches a key missing from both, and checking the Chinese set is enough because
// the two must be equal.
TEST(HostTexts, BothDictionariesHoldTheSameTextKeys) {
  auto zh = json::parse(HOST_TEXTS_ZH_HANT);
  auto en = json::parse(HOST_TEXTS_EN);
  std::set<std::string> zk, ek;
  for (auto& [k, v] : zh.items()) {
    EXPECT_TRUE(v.is_string()) << k;
    zk.insert(k);
  }
  for (auto& [k, v] : en.items()) {
    EXPECT_TRUE(v.is_string()) << k;
    ek.insert(k);
  }
  EXPECT_EQ(zk, ek);
  for (const char* k : {"tray.petA", "tray.petSlot", "tray.none", "tray.linePet", "tray.size", "tray.console",
                        "tray.autostart", "tray.toggle", "tray.quit", "win.console", "tray.size.big",
                        "tray.size.small", "pet.name.cat_orange", "pet.name.arowana_silver"}) {
    EXPECT_TRUE(zk.count(k)) << k;
  }
}

// The tray and the pages must call a character by the same name.
TEST(HostTexts, CharacterNamesMatchThePageDictionaries) {
  struct Table {
    const char* file;
    const char* host;
  };
  for (const Table& t : {Table{"web/i18n/zh-Hant.js", HOST_TEXTS_ZH_HANT}, Table{"web/i18n/en.js", HOST_TEXTS_EN}}) {
    auto page = read_file(std::filesystem::path(WOMBI_SOURCE_DIR) / t.file);
    ASSERT_TRUE(page.has_value()) << t.file;
    std::map<std::string, std::string> page_names, host_names;
    // The page files are scripts, not JSON, so the names are picked out by pattern. The raw string
    // needs its own delimiter because the pattern contains a bracket followed by a quote, which
    // would end a plain one.
    const std::regex entry(R"re("(pet\.name\.[a-z0-9_-]+)":\s*"([^"]*)")re");
    for (std::sregex_iterator it(page->begin(), page->end(), entry), end; it != end; ++it) {
      page_names[(*it)[1]] = (*it)[2];
    }
    const json host = json::parse(t.host);
    for (auto& [k, v] : host.items()) {
      if (k.rfind("pet.name.", 0) == 0) host_names[k] = v.get<std::string>();
    }
    // If the pattern stopped matching, two empty maps could compare equal; this keeps the test
    // from passing on nothing.
    EXPECT_FALSE(page_names.empty()) << t.file;
    EXPECT_EQ(host_names, page_names) << t.file;
  }
}

// The stored language may be empty, and ui_language turns that into Chinese without changing what
// is stored.
TEST(UiLanguage, ChineseUntilStartUpSetsIt) {
  set_locale("");
  EXPECT_EQ(current_locale(), "");
  EXPECT_EQ(ui_language(), "zh-Hant");
  set_locale("en");
  EXPECT_EQ(ui_language(), "en");
}
