// The character library over fixture folders made in a temporary home.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "characters/characters.h"
#include "fake_app.h"
#include "fake_platform.h"
#include "settings/locale.h"
#include "shell/assets.h"
#include "shell/dispatch.h"
#include "shell/files.h"
#include "temp_home.h"

using namespace wombi;
namespace fs = std::filesystem;

namespace {

// Calls are sent as the "pet" window, the only one created here. Character folders live below the
// local data folder, while the config file used further down is in the roaming one.
struct Harness : test::FakeApp {
  Dispatcher dispatcher{app, all_commands(), 1};

  Harness() { EXPECT_TRUE(fake.shell.create_window(test::spec_for("pet")).ok()); }

  fs::path chars() const { return home.local("characters"); }

  // A character folder holding the given files (name -> content).
  fs::path folder(const std::string& name, const std::map<std::string, std::string>& files) const {
    // Adds to a folder that already exists and does not empty it, so a test that uses a name again
    // must remove the old folder first.
    fs::path d = chars() / name;
    fs::create_directories(d);
    for (const auto& [f, text] : files) EXPECT_TRUE(write_file_atomic(d / f, text).ok()) << f;
    return d;
  }

  Answer call(const std::string& cmd, json args = json::object()) {
    return test::answer_of(dispatcher, fake, Call{cmd, std::move(args), "pet"}, false);
  }
};

// The interface language for one test, put back afterwards.
class Language {
 public:
  // The old language is saved in the initializer list, before the body changes it. The object
  // needs a name and must outlive the calls it is meant for; an unnamed temporary would put the
  // language back at once.
  explicit Language(const std::string& lang) : saved_(current_locale()) { set_locale(lang); }
  ~Language() { set_locale(saved_); }

 private:
  std::string saved_;
};

// A display name is enough for a folder to be listed; actions matter only once files are loaded.
std::string manifest_named(const std::string& name) { return json{{"display_name", name}}.dump(); }

// Built-in characters are left out, so an empty map means that none of the test's folders was
// accepted.
std::map<std::string, int64_t> vault_revs(const std::vector<PetEntry>& list) {
  std::map<std::string, int64_t> out;
  for (const auto& e : list) {
    if (e.source == "vault") out[e.id] = e.rev;
  }
  return out;
}

// Gives a pointer into the caller's vector, valid only while that list exists and is not changed,
// or nullptr when the id is absent.
const PetEntry* entry(const std::vector<PetEntry>& list, const std::string& id) {
  for (const auto& e : list) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

}  // namespace

TEST(CharacterFolders, NamesAsTheListReadsThem) {
  struct Case {
    std::vector<std::string> folders;  // each gets a manifest.json naming the folder
    std::map<std::string, int64_t> want;
  };
  // The part after "@" must be a whole signed 64-bit decimal number. One sign is allowed, so "+7"
  // reads as 7, but "+-1", a leading space, trailing letters and a second "@" are refused. A value
  // one past either end of the range is dropped, not clamped. Revisions compare as numbers: 10
  // beats 3, though "10" sorts before "3" as text.
  const std::vector<Case> cases = {
      {{"foo@3", "foo@10"}, {{"foo", 10}}},
      {{"p@+7"}, {{"p", 7}}},
      {{"m@-2"}, {{"m", -2}}},
      {{"lo@-9223372036854775808", "hi@9223372036854775807"},
       {{"lo", INT64_MIN}, {"hi", INT64_MAX}}},
      {{"e@"}, {}},
      {{"l@1x"}, {}},
      {{"b@9223372036854775808"}, {}},
      {{"n@-9223372036854775809"}, {}},
      {{"s@+"}, {}},
      {{"d@+-1"}, {}},
      {{"t@1@2"}, {}},
      {{"plain"}, {}},
      {{"foo@3", "foo@11.part"}, {{"foo", 3}}},
      {{"w@ 1"}, {}},
  };
  for (const auto& c : cases) {
    Harness h;
    // Each folder gets a valid manifest, so one missing from the list was turned down for its
    // name.
    for (const auto& f : c.folders) h.folder(f, {{"manifest.json", manifest_named(f)}});
    auto list = list_pets(h.home.folders());
    EXPECT_EQ(vault_revs(list), c.want) << c.folders.front();
  }
}

TEST(CharacterFolders, HighestRevisionIsReadAndFoldersWithoutManifestAreNotCharacters) {
  Harness h;
  h.folder("foo@3", {{"manifest.json", manifest_named("three")}});
  h.folder("foo@10", {{"manifest.json", manifest_named("ten")}});
  h.folder("foo@12", {{"walk.webp", "x"}});              // no manifest
  h.folder("foo@13.part", {{"manifest.json", manifest_named("partial")}});
  // The name fits the pattern, but this is a plain file, so "bar" must not be listed.
  ASSERT_TRUE(write_file_atomic(h.chars() / "bar@2", "a file, not a folder").ok());
  auto list = list_pets(h.home.folders());
  ASSERT_NE(entry(list, "foo"), nullptr);
  EXPECT_EQ(entry(list, "foo")->display_name, "ten");
  EXPECT_EQ(entry(list, "foo")->rev, 10);
  EXPECT_EQ(entry(list, "bar"), nullptr);
  // The lookup must pick the same folder as the list: foo@12 has a higher number but no manifest,
  // so foo@10 wins in both.
  auto dir = installed_dir(h.home.folders(), "foo");
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_EQ(dir->filename(), "foo@10");
  // the id is compared whole: "fo" and "foo@" find nothing
  EXPECT_EQ(installed_dir(h.home.folders(), "fo").error(), "NOT_FOUND|角色 fo 尚未下載安裝");
}

TEST(ListCharacters, NothingInstalledAnswersTheTwoBuiltInsExactly) {
  // Compared as text, so the order of the keys and of the two characters is fixed as well as the
  // values.
  const std::string want =
      R"([{"id":"cat_orange","displayName":"小橘","emoji":"🐱","rev":1,"source":"builtin","downloaded":false},)"
      R"({"id":"arowana_silver","displayName":"銀龍魚","emoji":"🐟","rev":8,"source":"builtin","downloaded":false}])";
  // The names come from the interface language, so it is set here and not left to what the machine
  // uses.
  Language zh("zh-Hant");
  Harness h;
  Answer none = h.call("list_characters");
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_EQ(none->dump(), want);
  // An empty characters folder must give the same answer as one that does not exist.
  fs::create_directories(h.chars());
  EXPECT_EQ(h.call("list_characters")->dump(), want);
}

TEST(ListCharacters, AnInstalledBuiltInMustBeNewerThanTheOneThatComesWithThePages) {
  Language zh("zh-Hant");
  Harness h;
  // Revision 1 equals the built-in's own, so the folder is passed over and downloaded stays false.
  h.folder("cat_orange@1", {{"manifest.json", manifest_named("舊貓")}});
  auto same = list_pets(h.home.folders());
  ASSERT_EQ(same.size(), 2u);
  EXPECT_EQ(same[0].rev, 1);
  EXPECT_FALSE(same[0].downloaded);

  h.folder("cat_orange@2", {{"manifest.json", manifest_named("新貓")}});
  auto newer = list_pets(h.home.folders());
  // Still two entries: the newer folder updates the built-in's entry and does not add a "vault"
  // one beside it.
  ASSERT_EQ(newer.size(), 2u);
  // Only rev and downloaded change. The name stays the built-in's, not the one in the installed
  // manifest.
  EXPECT_EQ(pet_entry_json(newer[0]).dump(),
            R"({"id":"cat_orange","displayName":"小橘","emoji":"🐱","rev":2,"source":"builtin","downloaded":true})");
}

TEST(ListCharacters, LocalisedNamesEmojiAndFallbacks) {
  Harness h;
  h.folder("owl@1", {{"manifest.json", R"({"display_name":"貓頭鷹","emoji":"🦉"})"},
                     {"manifest.en.json", R"({"display_name":"Owl","emoji":"🦉"})"}});
  h.folder("koi@2", {{"manifest.json", R"({"display_name":"錦鯉"})"}, {"manifest.en.json", "{broken"}});
  // Empty strings are valid values and are kept. The next folder has values of the wrong type,
  // which fall back to the id as name and the paw emoji.
  h.folder("ant@1", {{"manifest.json", R"({"display_name":"","emoji":""})"}});
  h.folder("bee@1", {{"manifest.json", R"({"display_name":7,"emoji":null})"}});
  h.folder("bad@1", {{"manifest.json", "not json"}});
  {
    // Ends with this inner block, so the language is back to what it was before the Chinese half
    // starts.
    Language en("en");
    auto list = list_pets(h.home.folders());
    EXPECT_EQ(entry(list, "owl")->display_name, "Owl");
    EXPECT_EQ(entry(list, "koi")->display_name, "錦鯉");  // a broken English copy falls back
    EXPECT_EQ(entry(list, "cat_orange")->display_name, "Tangerine");
  }
  Language zh("zh-Hant");
  // Listed again because names are chosen while the list is built; the earlier list keeps its
  // English texts.
  auto list = list_pets(h.home.folders());
  EXPECT_EQ(entry(list, "owl")->display_name, "貓頭鷹");
  EXPECT_EQ(entry(list, "koi")->emoji, "🐾");
  EXPECT_EQ(entry(list, "ant")->display_name, "");
  EXPECT_EQ(entry(list, "ant")->emoji, "");
  EXPECT_EQ(entry(list, "bee")->display_name, "bee");
  EXPECT_EQ(entry(list, "bee")->emoji, "🐾");
  // Wrong values only cost a fallback, but a manifest that does not parse removes the character
  // from the list.
  EXPECT_EQ(entry(list, "bad"), nullptr);
  EXPECT_EQ(entry(list, "owl")->source, "vault");
  EXPECT_TRUE(entry(list, "owl")->downloaded);
  // built-ins first, in their order
  EXPECT_EQ(list[0].id, "cat_orange");
  EXPECT_EQ(list[1].id, "arowana_silver");
}

TEST(ListCharacters, UnknownLocalFolderGivesTheBuiltInsAndTheCommandsAnIoFailure) {
  Folders none;  // neither data folder can be determined
  // The list still has the built-ins to show, so it hides the failure; looking up one character
  // has nothing to fall back on and reports it.
  EXPECT_EQ(list_pets(none).size(), 2u);
  EXPECT_EQ(installed_dir(none, "owl").error(), "IO|取快取目錄失敗：unknown path");
}

TEST(DataUrl, MimeTypeByNameAndStandardBase64) {
  struct Case {
    std::string name, bytes, want;
  };
  // Only a name ending in lower-case ".webm" is video. "webm" without the dot, "A.WEBM" and
  // "a.webm.png" all count as WebP, as does a name with no extension. The contents step through
  // the base64 padding: one byte gives "Zg==", two give "Zm8=". The last row passes its length so
  // that the zero byte is kept, and its slashes show the standard alphabet.
  const std::vector<Case> cases = {
      {"a.webm", "foo", "data:video/webm;base64,Zm9v"},
      {".webm", "", "data:video/webm;base64,"},
      {"webm", "f", "data:image/webp;base64,Zg=="},
      {"A.WEBM", "fo", "data:image/webp;base64,Zm8="},
      {"a.webp", "foob", "data:image/webp;base64,Zm9vYg=="},
      {"a.webm.png", "fooba", "data:image/webp;base64,Zm9vYmE="},
      {"x", std::string("\xff\xfe\x00\x3f", 4), "data:image/webp;base64,//4APw=="},
  };
  for (const auto& c : cases) EXPECT_EQ(data_url(c.name, c.bytes), c.want) << c.name;
}

TEST(ManifestFiles, ActionsThenTheirTransitionsInByteOrder) {
  // Upper case sorts before lower case in byte order, so "Zed" comes first. "nosha" has no digest,
  // the file of "num" is not a string and "text" is not an object, so all three are skipped. The
  // transition of "twice" is dropped for its missing digest, while the action itself stays.
  json m = json::parse(R"({"actions":{
    "walk":{"file":"walk.webp","sha256":"w"},
    "eat":{"file":"eat.webp","sha256":"e"},
    "Zed":{"file":"zed.webp","sha256":"z"},
    "sleep":{"file":"sleep.webp","sha256":"s","transitions":{
      "exit":{"file":"wake.webp","sha256":"x"},"enter":{"file":"lie.webp","sha256":"n"}}},
    "nosha":{"file":"n.webp"},
    "num":{"file":3,"sha256":"3"},
    "twice":{"file":"walk.webp","sha256":"w2","transitions":{"enter":{"file":"t.webp"}}},
    "text":"not an action"}})");
  // After sleep.webp come its transitions, "enter" before "exit" although written the other way
  // round. walk.webp appears twice, once for each action that names it, with different digests;
  // nothing is merged.
  std::vector<std::pair<std::string, std::string>> want = {
      {"zed.webp", "z"}, {"eat.webp", "e"}, {"sleep.webp", "s"}, {"lie.webp", "n"},
      {"wake.webp", "x"}, {"walk.webp", "w2"}, {"walk.webp", "w"}};
  EXPECT_EQ(manifest_files(m), want);
  // A manifest of the wrong shape gives an empty list, not an error.
  EXPECT_TRUE(manifest_files(json::array()).empty());
  EXPECT_TRUE(manifest_files(json{{"actions", json::array()}}).empty());
}

TEST(LoadCharacter, AnswersTheManifestAndEveryFileAsADataUrl) {
  Harness h;
  const std::string manifest =
      R"({"display_name":"Owl","actions":{"fly":{"file":"fly.webm","sha256":"a"},)"
      R"("hover":{"file":"hover.webp","sha256":"b","transitions":{"enter":{"file":"up.webp","sha256":"c"}}}}})";
  h.folder("owl@4", {{"manifest.json", manifest}, {"fly.webm", "FLY"}, {"hover.webp", "HOV"}, {"up.webp", "UP"}});

  Answer full = h.call("load_character", json{{"id", "owl"}});
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ((*full)["manifest"]["display_name"], "Owl");
  // A transition's file is sent like an action's, and the ".webm" gets the video type. The text
  // comparison also fixes the order of the names.
  EXPECT_EQ((*full)["files"].dump(),
            R"({"fly.webm":"data:video/webm;base64,RkxZ","hover.webp":"data:image/webp;base64,SE9W",)"
            R"("up.webp":"data:image/webp;base64,VVA="})");

  Answer meta = h.call("load_character_meta", json{{"id", "owl"}});
  ASSERT_TRUE(meta.ok());
  // The light answer has "manifest" as its single key, with no file contents.
  EXPECT_EQ(meta->size(), 1u);
  EXPECT_EQ((*meta)["manifest"]["actions"]["fly"]["file"], "fly.webm");

  Answer one = h.call("load_character_file", json{{"id", "owl"}, {"file", "up.webp"}});
  ASSERT_TRUE(one.ok());
  // A single file comes back as a bare string, not wrapped in an object.
  EXPECT_EQ(*one, "data:image/webp;base64,VVA=");
}

TEST(LoadCharacter, FailureTexts) {
  Harness h;
  // The manifest names fly.webm but the file is left out, which is what the missing-file rows
  // need.
  h.folder("owl@1", {{"manifest.json", R"({"actions":{"fly":{"file":"fly.webm","sha256":"a"}}})"}});
  h.folder("bad@1", {{"manifest.json", "{"}});
  struct Case {
    std::string cmd;
    json args;
    std::string want;
  };
  // cat_orange is a built-in, yet it is not found here because these commands look only at
  // installed folders. manifest.json does exist on disk, but it is refused because the manifest
  // does not name it: that list decides which files can be asked for.
  const std::vector<Case> cases = {
      {"load_character", {{"id", "cat_orange"}}, "NOT_FOUND|角色 cat_orange 尚未下載安裝"},
      {"load_character_meta", {{"id", "nobody"}}, "NOT_FOUND|角色 nobody 尚未下載安裝"},
      {"load_character", {{"id", "bad"}}, "BAD_DATA|manifest 讀取失敗（快取壞損，請重新下載）"},
      {"load_character", {{"id", "owl"}}, "快取缺檔 fly.webm，請重新下載此角色"},
      {"load_character_file", {{"id", "owl"}, {"file", "fly.webm"}}, "快取缺檔 fly.webm，請重新下載此角色"},
      {"load_character_file", {{"id", "owl"}, {"file", "manifest.json"}}, "NOT_FOUND|角色 owl 的 manifest 沒有 manifest.json"},
  };
  for (const auto& c : cases) {
    Answer a = h.call(c.cmd, c.args);
    ASSERT_FALSE(a.ok()) << c.cmd;
    EXPECT_EQ(a.error(), c.want) << c.cmd << " " << c.args.dump();
  }
  EXPECT_FALSE(h.call("load_character", json::object()).ok());
  EXPECT_FALSE(h.call("load_character_file", json{{"id", "owl"}}).ok());
  // the missing argument is refused before the character is looked up
  Answer unnamed = h.call("load_character_file", json{{"id", "nope"}});
  ASSERT_FALSE(unnamed.ok());
  // "nope" is not installed either, so an error about the key, and not about the character, shows
  // which check ran first.
  EXPECT_NE(unnamed.error().find("missing required key file"), std::string::npos) << unnamed.error();
}

TEST(LoadCharacter, FileNamesThatLeaveTheFolderAreNeverRead) {
  Harness h;
  h.home.make_folders();
  fs::create_directories(h.chars());
  const std::string secret = "TOP-SECRET-CONFIG";
  ASSERT_TRUE(write_file_atomic(h.home.roaming("config.json"), secret).ok());
  // This file really is there, and "../secret" seen from x@1 points at it, so a refusal cannot be
  // put down to a missing target.
  ASSERT_TRUE(write_file_atomic(h.chars() / "secret", secret).ok());
  for (const std::string& name : {std::string("../secret"), std::string("../../config.json"),
                                  std::string("..\\secret"), std::string("sub/../../secret")}) {
    SCOPED_TRACE(name);
    // The manifest itself names the path, so the request passes the check that the file is listed
    // and gets as far as the path check.
    json m = {{"actions", {{"walk", {{"file", name}, {"sha256", "0"}}}}}};
    fs::remove_all(h.chars() / "x@1");
    h.folder("x@1", {{"manifest.json", m.dump()}});
    for (const char* cmd : {"load_character", "load_character_file"}) {
      Answer a = h.call(cmd, json{{"id", "x"}, {"file", name}});
      ASSERT_FALSE(a.ok()) << cmd;
      // The same text as for a file that is missing, so the answer does not show whether anything
      // exists at that path.
      EXPECT_EQ(a.error(), "快取缺檔 " + name + "，請重新下載此角色");
      // Looks for the base64 form because file contents would be sent as a data URL, where the
      // plain text would not be visible.
      EXPECT_EQ(a.error().find(base64(secret)), std::string::npos);
    }
  }
  // nor through a link placed inside the folder
  json m = {{"actions", {{"walk", {{"file", "walk.webp"}, {"sha256", "0"}}}}}};
  fs::remove_all(h.chars() / "x@1");
  fs::path d = h.folder("x@1", {{"manifest.json", m.dump()}});
  // The name is an ordinary one inside the folder and the target exists; only the link makes it
  // unacceptable.
  fs::create_symlink(h.home.roaming("config.json"), d / "walk.webp");
  Answer linked = h.call("load_character", json{{"id", "x"}});
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error(), "快取缺檔 walk.webp，請重新下載此角色");
}

TEST(LoadCharacter, AFolderThatIsALinkIsNotACharacter) {
  Harness h;
  h.home.make_folders();
  fs::create_directories(h.chars());
  // A complete character outside the characters folder, reached by a link.
  fs::path outside = h.home.roaming("elsewhere@1");
  fs::create_directories(outside);
  json m = {{"display_name", "Outside"}, {"actions", {{"walk", {{"file", "walk.webp"}, {"sha256", "0"}}}}}};
  ASSERT_TRUE(write_file_atomic(outside / "manifest.json", m.dump()).ok());
  ASSERT_TRUE(write_file_atomic(outside / "walk.webp", "OUTSIDE-BYTES").ok());
  // The link's name is a valid "id@rev" and its target has a manifest and the named file, so being
  // a link is the only ground for refusing it.
  fs::create_directory_symlink(outside, h.chars() / "x@1");
  for (const char* cmd : {"load_character", "load_character_meta", "load_character_file"}) {
    Answer a = h.call(cmd, json{{"id", "x"}, {"file", "walk.webp"}});
    ASSERT_FALSE(a.ok()) << cmd;
    EXPECT_EQ(a.error(), "NOT_FOUND|角色 x 尚未下載安裝") << cmd;
  }
  Answer list = h.call("list_characters");
  ASSERT_TRUE(list.ok());
  // The list must leave the linked folder out as well, or it would offer a character that cannot
  // be loaded.
  EXPECT_EQ(list->dump().find("Outside"), std::string::npos);
}

TEST(LoadCharacter, AManifestNestedTooDeepIsUnreadableNotFatal) {
  Harness h;
  // The brackets balance, so this is correct JSON; the depth of 100,000 is what makes the manifest
  // unreadable.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  h.folder("deep@1", {{"manifest.json", R"({"display_name":"Deep","x":)" + deep + "}"}});
  for (const char* cmd : {"load_character", "load_character_meta", "load_character_file"}) {
    Answer a = h.call(cmd, json{{"id", "deep"}, {"file", "a.webp"}});
    ASSERT_FALSE(a.ok()) << cmd;
    EXPECT_EQ(a.error(), "BAD_DATA|manifest 讀取失敗（快取壞損，請重新下載）") << cmd;
  }
  // One such folder must not spoil the list: the call still succeeds and just leaves it out.
  Answer list = h.call("list_characters");
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list->dump().find("Deep"), std::string::npos);
}

TEST(PetDisplayLabel, CustomNameThenHostTextThenDefault) {
  Language zh("zh-Hant");
  struct Case {
    json settings;
    std::string id, emoji, fallback, want;
  };
  // The custom name is used if something is left after trimming: "  咪咪 " becomes "咪咪", while the
  // full-width space between two characters stays. A blank or non-string name gives way to the
  // host's text for the id, and the fallback "x" is not reached. Only "owl", which has no host
  // text, shows its fallback. Settings that are null, or pets given as an array, count as having
  // no custom name.
  const std::vector<Case> cases = {
      {json::parse(R"({"pets":{"cat_orange":{"customName":"  咪咪 "}}})"), "cat_orange", "🐱", "x", "🐱 咪咪"},
      {json::parse(R"({"pets":{"cat_orange":{"customName":"   "}}})"), "cat_orange", "🐱", "x", "🐱 小橘"},
      // full-width and no-break spaces are white space too
      {json::parse(R"({"pets":{"cat_orange":{"customName":"\u3000\u3000"}}})"), "cat_orange", "🐱", "x", "🐱 小橘"},
      {json::parse(R"({"pets":{"cat_orange":{"customName":"\u00a0咪\u3000咪\u3000"}}})"), "cat_orange", "🐱", "x", "🐱 咪\u3000咪"},
      {json::parse(R"({"pets":{"cat_orange":{"customName":5}}})"), "cat_orange", "🐱", "x", "🐱 小橘"},
      {json(nullptr), "shiba", "🐕", "x", "🐕 小柴"},
      {json::parse(R"({"pets":[]})"), "owl", "🦉", "Owl", "🦉 Owl"},
  };
  for (const auto& c : cases) EXPECT_EQ(pet_display_label(c.settings, c.id, c.emoji, c.fallback), c.want) << c.id;
}

TEST(BuiltinCharacters, ManifestsAndEveryFileTheyNameAreCompiledIn) {
  for (const auto& b : builtin_characters()) {
    SCOPED_TRACE(b.id);
    auto m = builtin_manifest(b.id);
    // Must stop the test here, since the optional is dereferenced on the next lines.
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ((*m)["manifest_version"], 2);
    EXPECT_EQ((*m)["character_id"], b.id);
    EXPECT_EQ((*m)["display_name"], b.default_name);
    auto files = manifest_files(*m);
    EXPECT_GE(files.size(), 6u);
    for (const auto& [file, digest] : files) {
      // A SHA-256 digest written in hex has 64 characters.
      EXPECT_EQ(digest.size(), 64u) << file;
      std::string path = std::string("assets/pets/") + b.id + "/" + file;
      EXPECT_TRUE(asset_bytes(path).has_value()) << path;
      // Each video needs a still or animated WebP of the same name next to it: "fly.webm" calls
      // for "fly.webp". The size check keeps the subtraction from wrapping on a short name, and 5
      // is the length of both endings.
      if (file.size() > 5 && file.substr(file.size() - 5) == ".webm") {
        std::string twin = path.substr(0, path.size() - 5) + ".webp";
        EXPECT_TRUE(asset_bytes(twin).has_value()) << twin;
      }
    }
  }
  // No manifest is asked of these older characters, only the idle picture.
  for (const auto& l : legacy_characters()) {
    EXPECT_TRUE(asset_bytes(std::string("assets/pets/") + l.id + "/idle.webp").has_value()) << l.id;
  }
}
