/*
 * Runs the settings commands through the command table against a temporary home and checks four
 * results: the answer, the exact bytes of config.json, the backups beside it, and the events and
 * tray rebuilds that follow. Table cases build a fresh SettingsHarness, so files and events do not
 * carry over from one to the next. The current language lives outside the harness, so tests that
 * check it set it first. Whole-file commands store the text they are given, while single-value
 * commands parse the file, change one entry and write it back sorted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "settings/locale.h"
#include "settings_harness.h"

using namespace wombi;
using wombi::test::fixture;
using wombi::test::LocaleEnv;
using wombi::test::SettingsHarness;

namespace {
// Builds the exact text expected when one pet's size is the whole document. The size is passed as
// text because the form matters: 1.0 must not be written as 1. The id goes in unescaped, so use
// ids that need no JSON escaping.
std::string one_pet(const std::string& pet, const std::string& size) {
  return "{\n  \"pets\": {\n    \"" + pet + "\": {\n      \"sizeMul\": " + size + "\n    }\n  }\n}";
}
}  // namespace

// The answer is the file's text as a JSON string, not a parsed value, so broken JSON reaches the
// page unchanged. A missing file and one that is not UTF-8 both answer an empty object, but an
// empty file stays an empty text.
TEST(LoadConfig, AnswersTheStoredTextOrEmptyObject) {
  struct Case {
    std::optional<std::string> file;
    std::string want;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "{}"},
      {"not json", "not json"},
      {"{\"a\": 1}\n", "{\"a\": 1}\n"},
      {"{\"name\": \"\xff\"}", "{}"},  // not UTF-8
      {"", ""},
  };
  for (const auto& c : cases) {
    SettingsHarness h;
    if (c.file) h.write_config(*c.file);
    Answer a = h.call("load_config");
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a.value(), json(c.want));
  }
}

// The strict reader gives null for a missing file, broken JSON, text after the value and bad
// UTF-8. In the bad UTF-8 case, the byte c3 needs a continuation byte and 28 is not one. One byte
// order mark is skipped, but a second one is part of the text and fails the parse.
TEST(LoadConfigValue, NullForAnythingButStrictJson) {
  struct Case {
    std::optional<std::string> file;
    json want;
  };
  // Nesting is limited to 128 levels: 129 brackets give null, while the 128 checked at the end of
  // the test still load.
  std::string deep(129, '[');
  deep += std::string(129, ']');
  std::string ok_deep(128, '[');
  ok_deep += std::string(128, ']');
  const std::vector<Case> cases = {
      {std::nullopt, nullptr},
      {"{\"a\": 1", nullptr},
      {"\xEF\xBB\xBF{\"a\": 1}", json{{"a", 1}}},  // a byte order mark is skipped
      {"\xEF\xBB\xBF\xEF\xBB\xBF{}", nullptr},
      {"{\"a\": \"\xc3\x28\"}", nullptr},
      {"{\"a\": 1} x", nullptr},
      {deep, nullptr},
      {"[1, 2.50]", json::array({1, 2.5})},
      {"{\"a\": {\"b\": \"字\"}}", json{{"a", {{"b", "字"}}}}},
  };
  for (const auto& c : cases) {
    SettingsHarness h;
    if (c.file) h.write_config(*c.file);
    EXPECT_EQ(load_config_value(h.home.folders()), c.want) << c.file.value_or("(none)");
  }
  SettingsHarness h;
  h.write_config(ok_deep);
  EXPECT_TRUE(load_config_value(h.home.folders()).is_array());
}

// Spaces, line ends and number forms must survive, so the file is compared byte for byte. The root
// need not be an object here: an array, a string and a bare number are stored too.
TEST(SaveConfig, WritesThePageTextVerbatimAndBroadcasts) {
  const std::vector<std::string> texts = {fixture("console_saved.json"), "[1,2,3]", "  \"text\"\n", "7"};
  for (const auto& text : texts) {
    SettingsHarness h;  // no folder yet: save_config creates it
    // Taken before the call so that the check below counts just the rebuild caused by this save.
    int menus = h.fake.tray.menu_sets;
    Answer a = h.call("save_config", json{{"json", text}});
    ASSERT_TRUE(a.ok()) << a.error();
    EXPECT_TRUE(a.value().is_null());
    EXPECT_EQ(h.config_text(), text);
    EXPECT_EQ(h.event_names(), std::vector<std::string>{"config-changed"});
    EXPECT_EQ(h.fake.tray.menu_sets, menus + 1);  // the tray is rebuilt
    EXPECT_EQ(h.roaming_files(), std::vector<std::string>{"config.json"});  // no temp file, no backup
  }
}

// Validation comes before any write, so a refused save leaves the old text, sends no event and
// makes no backup. Saving is stricter than loading: a leading byte order mark, which the loader
// skips, is refused here.
TEST(SaveConfig, RefusesTextThatIsNotJsonAndWritesNothing) {
  std::string deep(129, '{');
  const std::vector<std::string> texts = {"not json", "{\"version\": 2", "", "{\"a\":1,}", "\xEF\xBB\xBF{}", deep};
  for (const auto& text : texts) {
    SettingsHarness h;
    h.write_config("{\"version\": 1}");
    Answer a = h.call("save_config", json{{"json", text}});
    ASSERT_FALSE(a.ok()) << text;
    // Searching backwards from position 0 can match at the start alone, so this tests for a
    // prefix.
    EXPECT_EQ(a.error().rfind("BAD_DATA|JSON 格式錯誤：", 0), 0u) << a.error();
    EXPECT_GT(a.error().size(), std::string("BAD_DATA|JSON 格式錯誤：").size()) << "the parser's reason follows";
    EXPECT_EQ(h.config_text(), "{\"version\": 1}");
    EXPECT_TRUE(h.fake.shell.events.empty());
    EXPECT_EQ(h.roaming_files(), std::vector<std::string>{"config.json"});
  }
  // A wrong argument type is reported in a different form, without the BAD_DATA code, so callers
  // that split errors at the bar must expect both.
  SettingsHarness h;
  Answer a = h.call("save_config", json{{"json", 5}});
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error(), "invalid args `json` for command `save_config`: invalid type: integer `5`, expected a string");
}

// A backup needs two things. The old text must be JSON whose version is not the integer 2, and the
// new text must be an object whose version is an integer of 2 or more. So going from 2.0 to 2
// makes a copy, while going from version 1 to 2.0 does not, because the new file does not count as
// upgraded.
TEST(SaveConfig, KeepsTheLastVersion1TextOnce) {
  struct Case {
    std::optional<std::string> old;
    std::string saved;
    bool backup;
  };
  const std::string v1 = fixture("version1.json");
  const std::vector<Case> cases = {
      {v1, "{\"version\": 2}", true},
      {"{\"pets\": {}}", "{\"version\": 3}", true},  // no version counts as old
      {"{\"version\": 1.5}", "{\"version\": 2}", true},
      {"{\"version\": \"2\"}", "{\"version\": 2}", true},
      {"[1]", "{\"version\": 2}", true},
      {"{\"version\": 2.0}", "{\"version\": 2}", true},  // a float is not version 2
      {std::nullopt, "{\"version\": 2}", false},
      {"{\"version\": 2}", "{\"version\": 3}", false},
      {"not json {", "{\"version\": 2}", false},  // never copy a text that is not JSON
      {v1, "{\"version\": 2.0}", false},
      {v1, "{\"version\": \"2\"}", false},
      {v1, "{\"ui\": {}}", false},
      {v1, "[{\"version\": 2}]", false},
      {v1, "{\"version\": 1}", false},
      {v1, "{\"version\": 9223372036854775808}", false},  // does not fit a signed 64-bit integer
  };
  for (const auto& c : cases) {
    SettingsHarness h;
    if (c.old) h.write_config(*c.old);
    ASSERT_TRUE(h.call("save_config", json{{"json", c.saved}}).ok());
    EXPECT_EQ(h.config_text(), c.saved);
    if (c.backup) {
      // Both sides are optional texts, so a missing backup fails here instead of passing as empty.
      EXPECT_EQ(read_file(h.backup("v1.bak")), c.old) << c.old.value_or("") << " -> " << c.saved;
    } else {
      EXPECT_FALSE(std::filesystem::exists(h.backup("v1.bak"))) << c.old.value_or("(none)") << " -> " << c.saved;
    }
  }
}

// The first save upgrades and writes the backup, and the second goes from 2 to 2 and needs none.
// The third stores version 1 again, so the fourth is a real upgrade that would qualify for a
// backup, yet the existing copy must stay. Otherwise the user's original settings would be
// replaced by the short hand edit.
TEST(SaveConfig, Version1BackupIsNeverOverwritten) {
  SettingsHarness h;
  const std::string v1 = fixture("version1.json");
  h.write_config(v1);
  ASSERT_TRUE(h.call("save_config", json{{"json", "{\"version\": 2, \"a\": 1}"}}).ok());
  ASSERT_TRUE(h.call("save_config", json{{"json", "{\"version\": 2, \"a\": 2}"}}).ok());
  // Back to version 1 (a hand edit) and up again: the first backup stays.
  ASSERT_TRUE(h.call("save_config", json{{"json", "{\"version\": 1, \"b\": 1}"}}).ok());
  ASSERT_TRUE(h.call("save_config", json{{"json", "{\"version\": 2, \"b\": 2}"}}).ok());
  EXPECT_EQ(read_file(h.backup("v1.bak")), v1);
  EXPECT_EQ(h.config_text(), "{\"version\": 2, \"b\": 2}");
  EXPECT_EQ(h.roaming_files(), (std::vector<std::string>{"config.json", "config.v1.bak"}));
}

// The desktop is set to Chinese and the language starts as Chinese, so the save of "en" is one
// change and the save of "auto" is a second one back. Both saves then start a manifest refresh.
TEST(SaveConfig, AppliesTheLanguageOfTheSavedFile) {
  LocaleEnv env("zh_TW.UTF-8");
  SettingsHarness h;
  set_locale("zh-Hant");
  ASSERT_TRUE(h.call("save_config", json{{"json", R"({"version": 2, "ui": {"locale": "en"}})"}}).ok());
  EXPECT_EQ(current_locale(), "en");
  ASSERT_TRUE(h.call("save_config", json{{"json", R"({"version": 2, "ui": {"locale": "auto"}})"}}).ok());
  EXPECT_EQ(current_locale(), "zh-Hant");
  // Each change of language also refreshes the manifests in the background,
  // which ends with "characters-changed" and one more tray rebuild.
  wait_manifest_refreshes();
  // This must follow the wait: once the refreshes have finished, what they queued can run and the
  // counts below are final.
  h.fake.shell.drain();
  // Two saves with one rebuild each, plus one for each of the two refreshes, make 4.
  EXPECT_EQ(h.fake.tray.menu_sets, 4);
  auto names = h.event_names();
  // A refresh from the first save may end before or after the second save's event, so the order is
  // not fixed and the names are compared sorted.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"characters-changed", "characters-changed", "config-changed",
                                             "config-changed"}));  // never locale-changed
  // Only a change of language counts (and starts the manifest refresh).
  EXPECT_FALSE(apply_locale_from_config(h.app));
  // Writing the file directly skips what save_config does afterwards, so the change to English is
  // still there for the next call to find.
  h.write_config(R"({"ui": {"locale": "en"}})");
  EXPECT_TRUE(apply_locale_from_config(h.app));
}

// A reset copies whatever was there, even text that is not JSON, before it writes the new file.
// Unlike the version 1 backup, this copy is replaced by each later reset.
TEST(ResetConfig, WritesVersion2AndKeepsTheOldFile) {
  // With an English desktop and "en" in the old file, a reset that applied a language would end up
  // in English, so the last check would notice it.
  LocaleEnv env("en_US.UTF-8");
  {
    SettingsHarness h;  // a fresh install: no folder at all
    Answer a = h.call("reset_config");
    ASSERT_TRUE(a.ok()) << a.error();
    EXPECT_EQ(h.config_text(), fixture("reset.json"));
    // A fixed length catches a change to the file's bytes even if the fixture were edited along
    // with the code.
    EXPECT_EQ(h.config_text()->size(), 14u);
    EXPECT_EQ(h.roaming_files(), std::vector<std::string>{"config.json"});
    EXPECT_EQ(h.event_names(), std::vector<std::string>{"config-changed"});
    EXPECT_EQ(h.fake.tray.menu_sets, 1);
  }
  SettingsHarness h;
  set_locale("zh-Hant");
  h.write_config(R"({"ui": {"locale": "en"}, "first": true})");
  ASSERT_TRUE(h.call("reset_config").ok());
  EXPECT_EQ(read_file(h.backup("reset.bak")), R"({"ui": {"locale": "en"}, "first": true})");
  h.write_config("second");
  ASSERT_TRUE(h.call("reset_config").ok());
  EXPECT_EQ(read_file(h.backup("reset.bak")), "second");  // the last reset's copy wins
  EXPECT_EQ(h.config_text(), fixture("reset.json"));
  EXPECT_EQ(current_locale(), "zh-Hant");  // the language waits for the next save
}

// Sizes are held between 0.25 and 3.0 and rounded to two decimals, and whole sizes keep one
// decimal when written. Out of range but finite numbers are clamped, not refused, so 1e300 becomes
// 3.0.
TEST(SetPetSize, ClampsAndRoundsToHundredths) {
  struct Case {
    double size;
    std::string text;
  };
  // Halves follow the stored binary value. 1.005 is held slightly below its written form, so times
  // 100 it falls just under 100.5 and gives 1.0, while 0.675 is held slightly above and gives
  // 0.68.
  const std::vector<Case> cases = {
      {0, "0.25"},     {-1, "0.25"},    {0.1, "0.25"}, {0.25, "0.25"}, {0.675, "0.68"},
      {1.235, "1.24"}, {2.999, "3.0"},  {3.5, "3.0"},  {1, "1.0"},     {0.5, "0.5"},
      {1.004, "1.0"},  {1.005, "1.0"},  {2.5, "2.5"},  {-0.0, "0.25"}, {1e300, "3.0"},
  };
  for (const auto& c : cases) {
    SettingsHarness h;
    Answer a = h.call("set_pet_size", json{{"pet", "p"}, {"size", c.size}});
    ASSERT_TRUE(a.ok()) << a.error();
    EXPECT_EQ(h.config_text(), one_pet("p", c.text)) << c.size;
    EXPECT_EQ(h.event_names(), (std::vector<std::string>{"config-changed", "pet-size-changed"}));
    auto sized = h.fake.shell.events_named("pet-size-changed");
    ASSERT_EQ(sized.size(), 1u);
    // The event carries the clamped and rounded size in the same form as the file, not the size
    // that was asked for, so windows and settings agree.
    EXPECT_EQ(sized[0].payload, "{\"pet\":\"p\",\"size\":" + c.text + "}");
  }
}

// The id shows that digits, a hyphen and an underscore are accepted, and the whole number shows
// that a size need not be written as a float.
TEST(SetPetSize, OnAnEmptyFolderWritesExactlyOneEntry) {
  SettingsHarness h;
  ASSERT_TRUE(h.call("set_pet_size", json{{"pet", "my-pet_2"}, {"size", 1}}).ok());
  EXPECT_EQ(h.config_text(), fixture("pet_size_empty.json"));
  EXPECT_EQ(h.roaming_files(), std::vector<std::string>{"config.json"});
}

// An id has 1 to 64 characters: lower-case letters, digits, hyphen and underscore. The id is
// refused even if the size is fine, and an infinite size is refused even if the id is fine. The
// message repeats the size as it was asked, before clamping, which is why 1e21 appears with its
// digits written out.
TEST(SetPetSize, RefusesBadIdsAndSizesWritingNothing) {
  struct Case {
    json pet;
    double size;
    std::string want;
  };
  // Infinity can reach the command because the arguments are passed as a json value in memory.
  // Written out as JSON text it would become null.
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {"Cat", 1, "BAD_INPUT|不接受的體型設定：Cat=1"},
      {"", 0.5, "BAD_INPUT|不接受的體型設定：=0.5"},
      {std::string(65, 'a'), 2, "BAD_INPUT|不接受的體型設定：" + std::string(65, 'a') + "=2"},
      {"a b", 1.25, "BAD_INPUT|不接受的體型設定：a b=1.25"},
      {"../x", 1, "BAD_INPUT|不接受的體型設定：../x=1"},
      {"貓", 1, "BAD_INPUT|不接受的體型設定：貓=1"},
      {"Cat", 1e21, "BAD_INPUT|不接受的體型設定：Cat=1000000000000000000000"},
      {"cat", inf, "BAD_INPUT|不接受的體型設定：cat=inf"},
      {"cat", -inf, "BAD_INPUT|不接受的體型設定：cat=-inf"},
  };
  for (const auto& c : cases) {
    SettingsHarness h;
    h.write_config("{\"pets\": {}}");
    Answer a = h.call("set_pet_size", json{{"pet", c.pet}, {"size", c.size}});
    ASSERT_FALSE(a.ok()) << c.pet;
    EXPECT_EQ(a.error(), c.want);
    EXPECT_EQ(h.config_text(), "{\"pets\": {}}");
    EXPECT_TRUE(h.fake.shell.events.empty());
  }
  // The longest accepted id, one character shorter than the refused one in the table.
  SettingsHarness h;
  ASSERT_TRUE(h.call("set_pet_size", json{{"pet", std::string(64, 'z')}, {"size", 1}}).ok());
  // A number inside a string is not converted; it fails as a wrong type before any clamping.
  Answer a = h.call("set_pet_size", json{{"pet", "cat"}, {"size", "1"}});
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error(), "invalid args `size` for command `set_pet_size`: invalid type: string \"1\", expected f64");
}

// The file is parsed, one entry is set, and the whole document is written again with sorted keys
// and two-space indents, so the page's own layout is lost but its other values stay. Anything on
// the path that is not an object is replaced by one: a "pets" array or a pet stored as 5 gives way
// to an object holding the new entry.
TEST(SingleValueWrites, RewriteTheWholeDocumentSorted) {
  struct Case {
    std::optional<std::string> file;
    std::string cmd;
    json args;
    std::string want;
  };
  const json size = {{"pet", "cat_orange"}, {"size", 0.675}};
  const json theme = {{"key", "theme"}, {"value", "dark"}};
  const std::vector<Case> cases = {
      {fixture("console_saved.json"), "set_pet_size", size, fixture("rewrite_after_size.json")},
      {fixture("console_saved.json"), "set_ui_pref", theme, fixture("rewrite_after_theme.json")},
      {R"({"pets": [1, 2], "version": 2})", "set_pet_size", size,
       "{\n  \"pets\": {\n    \"cat_orange\": {\n      \"sizeMul\": 0.68\n    }\n  },\n  \"version\": 2\n}"},
      {R"({"pets": {"cat_orange": 5, "x": {"enabled": true}}})", "set_pet_size", size,
       "{\n  \"pets\": {\n    \"cat_orange\": {\n      \"sizeMul\": 0.68\n    },\n    \"x\": {\n      \"enabled\": "
       "true\n    }\n  }\n}"},
      {R"({"ui": "dark", "version": 2})", "set_ui_pref", theme,
       "{\n  \"ui\": {\n    \"theme\": \"dark\"\n  },\n  \"version\": 2\n}"},
      {"[1, 2]", "set_ui_pref", theme, "{\n  \"ui\": {\n    \"theme\": \"dark\"\n  }\n}"},
      {"null", "set_pet_size", size, one_pet("cat_orange", "0.68")},
      {std::nullopt, "set_ui_pref", theme, "{\n  \"ui\": {\n    \"theme\": \"dark\"\n  }\n}"},
  };
  for (const auto& c : cases) {
    SettingsHarness h;
    if (c.file) h.write_config(*c.file);
    Answer a = h.call(c.cmd, c.args);
    ASSERT_TRUE(a.ok()) << a.error();
    EXPECT_EQ(h.config_text(), c.want) << c.file.value_or("(none)");
    // A settings object is rewritten in place; anything else is kept aside first.
    const bool record = c.file && c.file->front() == '{';
    if (record || !c.file) {
      EXPECT_EQ(h.roaming_files(), std::vector<std::string>{"config.json"});
    } else {
      EXPECT_EQ(read_file(h.backup("unreadable.bak")), c.file);
    }
  }
}

// The comma after "Mimi" makes the text invalid, so nothing can be read from it and the new
// document holds just the one entry written. The custom name and the version survive in the backup
// alone.
TEST(SingleValueWrites, KeepAFileThatDoesNotParseBeforeReplacingIt) {
  struct Case {
    std::string cmd;
    json args;
    std::string want;
  };
  const std::string typo = "{\n  \"version\": 2,\n  \"pets\": {\"cat_orange\": {\"customName\": \"Mimi\",}}\n}\n";
  const std::vector<Case> cases = {
      {"set_pet_size", json{{"pet", "cat_orange"}, {"size", 2}}, one_pet("cat_orange", "2.0")},
      {"set_ui_pref", json{{"key", "hudScale"}, {"value", "large"}}, "{\n  \"ui\": {\n    \"hudScale\": \"large\"\n  }\n}"},
      {"set_locale_pref", json{{"locale", "en"}}, "{\n  \"ui\": {\n    \"locale\": \"en\"\n  }\n}"},
  };
  for (const auto& c : cases) {
    SettingsHarness h;
    h.write_config(typo);
    ASSERT_TRUE(h.call(c.cmd, c.args).ok()) << c.cmd;
    EXPECT_EQ(read_file(h.backup("unreadable.bak")), typo);
    EXPECT_EQ(h.config_text(), c.want);
  }
}

// Runs the four writing commands over five old files. Text that does not parse, valid JSON with a
// root that is not an object, bad UTF-8 and an empty file are treated alike: copied aside byte for
// byte before being replaced.
TEST(SettingsWrites, EveryWriteKeepsAFileThatIsNotASettingsRecord) {
  const std::vector<std::string> olds = {"{\"pets\": {\"a\": 1},", "[{\"version\": 2}]", "\"text\"", "{\"a\": \"\xff\"}", ""};
  const std::vector<std::pair<std::string, json>> writes = {
      {"save_config", json{{"json", "{\"version\": 2}"}}},
      {"set_pet_size", json{{"pet", "cat"}, {"size", 1}}},
      {"set_ui_pref", json{{"key", "theme"}, {"value", "dark"}}},
      {"set_locale_pref", json{{"locale", "en"}}},
  };
  for (const auto& old : olds) {
    for (const auto& [cmd, args] : writes) {
      SettingsHarness h;
      h.write_config(old);
      Answer a = h.call(cmd, args);
      ASSERT_TRUE(a.ok()) << cmd << ": " << a.error();
      // For the empty file this still requires a backup to exist, since a missing file reads as no
      // value, not as an empty text.
      EXPECT_EQ(read_file(h.backup("unreadable.bak")), old) << cmd << " over " << old;
    }
  }
  // A settings record is not copied.
  SettingsHarness h;
  h.write_config("{\"version\": 2}");
  ASSERT_TRUE(h.call("save_config", json{{"json", "{\"version\": 2, \"a\": 1}"}}).ok());
  EXPECT_EQ(h.roaming_files(), std::vector<std::string>{"config.json"});
}

// The copy comes before the new text is written. If the order were reversed, a failed copy would
// leave the user without the old settings.
TEST(SettingsWrites, AWholeSaveThatCannotKeepTheUnreadableFileChangesNothing) {
  SettingsHarness h;
  h.write_config("{broken");
  std::filesystem::create_directories(h.backup("unreadable.bak"));  // a folder in the way
  Answer a = h.call("save_config", json{{"json", "{\"version\": 2}"}});
  ASSERT_FALSE(a.ok());
  // A failed copy answers with the IO code even for save_config, although a failed write of
  // config.json itself gives that command's bare system text.
  EXPECT_EQ(a.error().rfind("IO|", 0), 0u) << a.error();
  EXPECT_EQ(h.config_text(), "{broken");
  EXPECT_TRUE(h.fake.shell.events.empty());
}

// If the mark made the file count as unreadable, changing a size would start from an empty
// document and drop the custom name. So the name and version must still be there after the write,
// with no backup made.
TEST(LoadConfig, AByteOrderMarkIsSkippedAndTheSettingsKept) {
  SettingsHarness h;
  const std::string body = "{\"version\": 2, \"pets\": {\"cat\": {\"customName\": \"Mimi\"}}}";
  h.write_config("\xEF\xBB\xBF" + body);
  Answer loaded = h.call("load_config");
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(*loaded, body);  // what the pages parse
  ASSERT_TRUE(h.call("set_pet_size", json{{"pet", "cat"}, {"size", 2}}).ok());
  json doc = load_config_value(h.home.folders());
  EXPECT_EQ(doc["pets"]["cat"]["customName"], "Mimi");
  EXPECT_EQ(doc["version"], 2);
  EXPECT_FALSE(std::filesystem::exists(h.backup("unreadable.bak")));
}

// The single-value path must keep the same order as a whole save: copy first, and stop if that
// fails.
TEST(SingleValueWrites, FailWithIoAndChangeNothingWhenTheTextCannotBeKept) {
  SettingsHarness h;
  h.write_config("{broken");
  std::filesystem::create_directories(h.backup("unreadable.bak"));  // a folder in the way
  Answer a = h.call("set_pet_size", json{{"pet", "cat"}, {"size", 1}});
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().rfind("IO|", 0), 0u) << a.error();
  EXPECT_EQ(h.config_text(), "{broken");
  EXPECT_TRUE(h.fake.shell.events.empty());
}

// When the write itself fails, nothing after it may run: no event, no tray rebuild and no change
// of language. The old file stays because new text goes to the temporary file first and replaces
// config.json by a rename.
TEST(SettingsWrites, FailuresLeaveTheFileAndSayWhy) {
  struct Case {
    std::string cmd;
    json args;
    bool coded;  // single-value writes answer IO; whole-file writes the bare system text
  };
  const std::vector<Case> cases = {
      {"save_config", json{{"json", "{\"version\": 2}"}}, false},
      {"reset_config", json::object(), false},
      {"set_ui_pref", json{{"key", "theme"}, {"value", "light"}}, true},
      {"set_pet_size", json{{"pet", "cat"}, {"size", 1}}, true},
      {"set_locale_pref", json{{"locale", "en"}}, true},
  };
  for (const auto& c : cases) {
    SettingsHarness h;
    h.write_config("{\"keep\": 1}");
    set_locale("zh-Hant");
    // config.json.tmp as a folder makes the write fail before the rename.
    std::filesystem::create_directories(h.config().string() + ".tmp");
    int menus = h.fake.tray.menu_sets;
    Answer a = h.call(c.cmd, c.args);
    ASSERT_FALSE(a.ok()) << c.cmd;
    EXPECT_FALSE(a.error().empty());
    // Compares two truths, so it fails both when an expected IO code is missing and when one
    // appears where the bare text is expected.
    EXPECT_EQ(a.error().rfind("IO|", 0) == 0, c.coded) << c.cmd << ": " << a.error();
    if (!c.coded) {
      EXPECT_EQ(a.error().find('|'), std::string::npos) << a.error();
    }
    EXPECT_EQ(h.config_text(), "{\"keep\": 1}") << c.cmd;
    EXPECT_TRUE(h.fake.shell.events.empty()) << c.cmd;
    EXPECT_EQ(h.fake.tray.menu_sets, menus) << c.cmd;
    EXPECT_EQ(current_locale(), "zh-Hant");
  }
}

// Key and value must match a listed pair exactly, so "dark" is refused for hudScale, and a capital
// or a trailing space is enough to fail. The locale is refused here as well; it goes through
// set_locale_pref, which also applies it.
TEST(SetUiPref, AcceptsOnlyTheListedPairs) {
  struct Case {
    std::string key, value;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"theme", "auto", true},      {"theme", "light", true},     {"theme", "dark", true},
      {"tagColor", "white", true},  {"tagColor", "green", true},  {"tagColor", "blue", true},
      {"tagColor", "red", true},    {"tagColor", "amber", true},  {"tagColor", "purple", true},
      {"hudScale", "small", true},  {"hudScale", "medium", true}, {"hudScale", "large", true},
      {"theme", "Dark", false},     {"Theme", "dark", false},     {"locale", "en", false},
      {"hudScale", "dark", false},  {"tagColor", "", false},      {"", "", false},
      {"theme", "dark ", false},
  };
  for (const auto& c : cases) {
    SettingsHarness h;
    // The stored language shows that a new preference joins the existing ones instead of replacing
    // the whole "ui" object.
    h.write_config(R"({"ui": {"locale": "en"}})");
    Answer a = h.call("set_ui_pref", json{{"key", c.key}, {"value", c.value}});
    if (c.ok) {
      ASSERT_TRUE(a.ok()) << a.error();
      json doc = json::parse(*h.config_text());
      // Compared as parsed values, because the layout of rewritten files is checked in the tests
      // above.
      EXPECT_EQ(doc, (json{{"ui", {{"locale", "en"}, {c.key, c.value}}}}));
      EXPECT_EQ(h.event_names(), std::vector<std::string>{"config-changed"});
      EXPECT_EQ(h.fake.tray.menu_sets, 0);  // the tray does not show these
    } else {
      ASSERT_FALSE(a.ok()) << c.key << "=" << c.value;
      EXPECT_EQ(a.error(), "BAD_INPUT|不接受的 UI 偏好：" + c.key + "=" + c.value);
      EXPECT_EQ(h.config_text(), R"({"ui": {"locale": "en"}})");
      EXPECT_TRUE(h.fake.shell.events.empty());
    }
  }
}
