/*
 * Covers the tray from the menu model to the actions behind it. The model is built from the picks,
 * the offered characters and a text lookup, and its item ids, such as setpet:b:fox, come back to
 * on_tray_menu when chosen. An action then updates the shared picks, saves them to session.json,
 * opens, closes or notifies windows and rebuilds the menu. Commands from a page take the same path
 * but wait for the main loop to run it, so those tests either run posted work inline or call from
 * another thread. The badge tests step the blinking timer by hand.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <stdlib.h>

#include "fake_app.h"
#include "fake_platform.h"
#include "settings/locale.h"
#include "shell/files.h"
#include "slots/picks.h"
#include "slots/tray_menu.h"
#include "temp_home.h"

using namespace wombi;
using platform::MenuItem;
using wombi::test::FakePlatform;
using wombi::test::TempHome;

namespace {

using Picks = std::map<std::string, std::optional<std::string>>;

const std::vector<OfferedPet> kOffered = {
    {"cat_orange", "🐱 小橘"}, {"arowana_silver", "🐟 銀龍魚"}, {"fox_red", "🦊 Fox"}};

std::string texts_zh(const std::string& key) {
  static const std::map<std::string, std::string> t = {
      {"tray.petA", "寵物A 🐾（主寵）"}, {"tray.petSlot", "寵物{slot} 🐾"}, {"tray.none", "無"},
      {"tray.linePet", "LINE"},          {"tray.size", "大小"},              {"tray.size.big", "大"},
      {"tray.size.small", "小"},         {"tray.console", "設定"},           {"tray.autostart", "開機自啟"},
      {"tray.toggle", "顯示 / 隱藏"},    {"tray.quit", "離開"}};
  // An unknown key comes back as its own text, so a missing entry shows up in a label and does not
  // throw.
  return t.count(key) ? t.at(key) : key;
}

// "id*" for a checked item, "id" otherwise, one submenu.
std::vector<std::string> ids_of(const MenuItem& sub) {
  std::vector<std::string> out;
  for (const auto& c : sub.children) out.push_back(c.id + (c.checked ? "*" : ""));
  return out;
}

// The result refers into the menu that was passed in, so that menu must outlive it.
const MenuItem& submenu(const std::vector<MenuItem>& menu, const std::string& id) {
  for (const auto& m : menu)
    if (m.id == id) return m;
  throw std::runtime_error("no submenu " + id);
}

}  // namespace

TEST(TrayMenu, LayoutLabelsAndOnePickPerCharacter) {
  struct Case {
    Picks picks;
    std::map<std::string, std::vector<std::string>> want;  // submenu id -> items
  };
  // A character held by one slot is left out of the others. In the second case a holds cat_orange,
  // b holds @line and d holds fox_red, so c is left with the empty choice and arowana_silver. An
  // id that ends in a colon means no character. Slot a has no such item, because it may not be
  // empty.
  const std::vector<Case> cases = {
      {{{"a", "cat_orange"}},
       {{"switchpeta", {"setpet:a:@line", "setpet:a:cat_orange*", "setpet:a:arowana_silver", "setpet:a:fox_red"}},
        {"switchpetb", {"setpet:b:*", "setpet:b:@line", "setpet:b:arowana_silver", "setpet:b:fox_red"}}}},
      // "@line" in slot b: offered nowhere else, checked in b.
      {{{"a", "cat_orange"}, {"b", "@line"}, {"d", "fox_red"}},
       {{"switchpetb", {"setpet:b:", "setpet:b:@line*", "setpet:b:arowana_silver"}},
        {"switchpetc", {"setpet:c:*", "setpet:c:arowana_silver"}},
        {"switchpetd", {"setpet:d:", "setpet:d:arowana_silver", "setpet:d:fox_red*"}}}},
  };
  for (const auto& c : cases) {
    auto menu = tray_menu_model(c.picks, kOffered, false, texts_zh);
    std::vector<std::string> top;
    for (const auto& m : menu) top.push_back(m.id);
    EXPECT_EQ(top, (std::vector<std::string>{"switchpeta", "switchpetb", "switchpetc", "switchpetd", "petsize",
                                             "console", "", "autostart", "toggle", "quit"}));
    // The separator is the entry with the empty id, at index 6, which puts autostart at index 7.
    EXPECT_EQ(menu[6].kind, MenuItem::Kind::Separator);
    for (const auto& [id, items] : c.want) EXPECT_EQ(ids_of(submenu(menu, id)), items) << id;
  }
}

TEST(TrayMenu, SlotTitlesSizeAndAutostartInBothLanguages) {
  auto en = [](const std::string& k) -> std::string {
    if (k == "tray.petA") return "Pet A 🐾 (main)";
    // The slot letter replaces {slot} in upper case, so slot b reads Pet B.
    if (k == "tray.petSlot") return "Pet {slot} 🐾";
    return k;
  };
  auto menu = tray_menu_model({{"a", "cat_orange"}}, kOffered, true, en);
  EXPECT_EQ(menu[0].label, "Pet A 🐾 (main)");
  EXPECT_EQ(menu[1].label, "Pet B 🐾");
  EXPECT_EQ(menu[3].label, "Pet D 🐾");
  // Neither size carries a check mark: the menu does not show which one is in use.
  EXPECT_EQ(ids_of(submenu(menu, "petsize")), (std::vector<std::string>{"setsize:1", "setsize:0.7"}));
  EXPECT_EQ(menu[7].kind, MenuItem::Kind::Check);
  EXPECT_TRUE(menu[7].checked);
  auto zh = tray_menu_model({{"a", "cat_orange"}}, kOffered, false, texts_zh);
  EXPECT_EQ(zh[2].label, "寵物C 🐾");
  EXPECT_FALSE(zh[7].checked);
}

TEST(TrayMenu, OfferedCharactersFollowTheEnabledSettings) {
  const std::vector<PetChoice> library = {{"cat_orange", "🐱", "小橘"}, {"arowana_silver", "🐟", "銀龍魚"}};
  // Characters in the library are offered unless switched off, legacy ones only when switched on.
  const std::vector<PetChoice> legacy = {{"shiba", "🐕", "小柴"}, {"bunny", "🐰", "雪球"}};
  auto label = [](const json&, const PetChoice& p) { return p.emoji + " " + p.default_name; };
  struct Case {
    json settings;
    std::vector<std::string> ids;
  };
  // In the second case arowana_silver is switched off and shiba on, which leaves cat_orange and
  // then shiba, the library coming first. Null settings, or pets given as an array, leave the
  // defaults in force.
  const std::vector<Case> cases = {
      {nullptr, {"cat_orange", "arowana_silver"}},
      {json::parse(R"({"pets":{"arowana_silver":{"enabled":false},"shiba":{"enabled":true}}})"), {"cat_orange", "shiba"}},
      // Only a boolean counts: "false" as text is absent, "true" as text does not enable a legacy one.
      {json::parse(R"({"pets":{"cat_orange":{"enabled":"false"},"bunny":{"enabled":"true"}}})"),
       {"cat_orange", "arowana_silver"}},
      {json::parse(R"({"pets":[]})"), {"cat_orange", "arowana_silver"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> ids;
    for (const auto& o : offered_pets(c.settings, library, legacy, label)) ids.push_back(o.id);
    EXPECT_EQ(ids, c.ids) << c.settings.dump();
  }
  // A disabled character is offered nowhere, not even in the slot that shows it.
  auto offered = offered_pets(json::parse(R"({"pets":{"arowana_silver":{"enabled":false}}})"), library, legacy, label);
  auto menu = tray_menu_model({{"a", "cat_orange"}, {"b", "arowana_silver"}}, offered, false, texts_zh);
  // Slot b still holds arowana_silver, yet no item is checked, because the character has no item
  // left to carry the mark.
  EXPECT_EQ(ids_of(menu[1]), (std::vector<std::string>{"setpet:b:", "setpet:b:@line"}));
}

namespace {

// The locale and the picks belong to the whole process, so each run sets them again and does not
// start from what the test before left behind.
struct TrayRun : test::FakeApp {
  TrayRun() {
    unsetenv("WOMBI_OPEN_CONSOLE");
    set_locale("zh-Hant");
    (void)fake.shell.create_window(test::spec_for("pet"));
    auto& p = pet_picks();
    std::lock_guard lk(p.mutex);
    p.main = "cat_orange";
    p.others.clear();
  }
  // No value means that the file was never written, which is how a test tells a refused action
  // from one that saved.
  std::optional<std::string> session() const { return read_file(home.roaming("session.json")); }
  std::vector<std::string> events(const std::string& name) {
    // Events wait in the queue until it is drained. Only the copies sent to pet are kept, so a
    // broadcast to several windows counts once.
    fake.shell.drain();
    std::vector<std::string> out;
    for (auto& e : fake.shell.events_named(name)) {
      if (e.label == "pet") out.push_back(e.payload);
    }
    return out;
  }
};

}  // namespace

TEST(TrayActions, SlotActionsKeepTheInvariants) {
  struct Case {
    std::vector<std::string> ids;
    std::optional<std::string> session;  // nullopt: never written
    std::vector<std::string> windows;    // companion windows open afterwards
    int menu_sets;
  };
  // menu_sets tells an ignored id from a handled one. Clearing slot a is ignored and gives 0,
  // while clearing the already empty slot b still saves and rebuilds once. A character id may have
  // 64 characters but not 65, and Fox fails for its capital letter. @line is accepted although it
  // does not have the form of a character id.
  const std::vector<Case> cases = {
      {{"setpet:c:arowana_silver"}, R"({"a":"cat_orange","b":null,"c":"arowana_silver","d":null})", {"petc"}, 1},
      {{"setpet:c:arowana_silver", "setpet:c:"}, R"({"a":"cat_orange","b":null,"c":null,"d":null})", {}, 2},
      {{"setpet:a:"}, std::nullopt, {}, 0},
      {{"setpet:b:"}, R"({"a":"cat_orange","b":null,"c":null,"d":null})", {}, 1},
      // Held by slot a: refused, menu rebuilt to show the unchanged picks.
      {{"setpet:c:cat_orange"}, std::nullopt, {}, 1},
      {{"setpet:e:x", "setpet:b", "unknown", "setpetb:x"}, std::nullopt, {}, 0},
      // A pick that is no character id is refused before anything changes.
      {{"setpet:d:odd:id", "setpet:b:Fox", "setpet:c:a&slot=c#x", "setpet:b:" + std::string(65, 'a')}, std::nullopt, {}, 0},
      {{"setpet:b:" + std::string(64, 'a'), "setpet:c:@line"},
       R"({"a":"cat_orange","b":")" + std::string(64, 'a') + R"(","c":"@line","d":null})", {"petb", "petc"}, 2},
  };
  for (const auto& c : cases) {
    TrayRun r;
    // The result is dropped because the cases differ in it. What counts here is the file, the
    // windows and the menu afterwards.
    for (const auto& id : c.ids) (void)on_tray_menu(r.app, id);
    EXPECT_EQ(r.session(), c.session) << c.ids[0];
    std::vector<std::string> open;
    for (auto& l : r.fake.shell.window_labels())
      if (l != "pet") open.push_back(l);
    EXPECT_EQ(open, c.windows) << c.ids[0];
    EXPECT_EQ(r.fake.tray.menu_sets, c.menu_sets) << c.ids[0];
  }
}

TEST(TrayActions, CompanionWindowsOpenWithEscapedAddressesAndSlotASwitchesByEvent) {
  TrayRun r;
  // The menu would refuse this id, so the window is opened directly to test the escaping by
  // itself.
  open_pet_window(r.app, "b", "a&slot=c#x");
  ASSERT_TRUE(r.fake.shell.has_window("petb"));
  const auto& w = r.fake.shell.windows["petb"];
  // Escaped as %26, %3D and %23, the characters & = and # stay inside the pet value. Unescaped,
  // they would add a second slot parameter and a fragment.
  EXPECT_EQ(w.spec.page, "index.html?slot=b&pet=a%26slot%3Dc%23x");
  EXPECT_EQ(std::make_tuple(w.spec.x, w.spec.y, w.spec.width, w.spec.height), std::make_tuple(300, 100, 180, 180));
  EXPECT_TRUE(w.ignore_mouse);
  EXPECT_TRUE(w.spec.pet_window);
  EXPECT_FALSE(w.spec.focus);
  (void)on_tray_menu(r.app, "setpet:d:fox");
  // b stands at 300 and d at 580, which fits a step of 140 for each slot.
  EXPECT_EQ(r.fake.shell.windows["petd"].spec.x, 580);

  // An open window is told its new character instead of being made again.
  size_t created = r.fake.shell.created.size();
  (void)on_tray_menu(r.app, "setpet:b:arowana_silver");
  EXPECT_EQ(r.fake.shell.created.size(), created);
  (void)on_tray_menu(r.app, "setpet:a:shiba");
  auto sets = r.events("set-pet");
  // Two events and not three: opening petd sent none, as only a window that is already open has to
  // be told.
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(json::parse(sets[0]), (json{{"slot", "b"}, {"pet", "arowana_silver"}}));
  EXPECT_EQ(json::parse(sets[1]), (json{{"slot", "a"}, {"pet", "shiba"}}));
  // fox is not among the offered characters, yet it is kept. An action checks the form of an id,
  // not whether the menu offers it.
  EXPECT_EQ(r.session(), R"({"a":"shiba","b":"arowana_silver","c":null,"d":"fox"})");
}

TEST(TrayActions, SizeToggleAndQuit) {
  TrayRun r;
  (void)on_tray_menu(r.app, "setsize:2");
  (void)on_tray_menu(r.app, "setsize:");
  // The part after the colon is passed on as a JSON string without being checked, even when it is
  // empty. Size is not part of the picks, so the menu is not rebuilt.
  EXPECT_EQ(r.events("set-size"), (std::vector<std::string>{"\"2\"", "\"\""}));
  EXPECT_EQ(r.fake.tray.menu_sets, 0);

  (void)on_tray_menu(r.app, "setpet:c:x");
  // The main pet alone decides the direction. petc is still visible here, but with pet hidden the
  // toggle shows both, and the next one hides both.
  r.fake.shell.hide_window("pet");
  (void)on_tray_menu(r.app, "toggle");  // the main pet is hidden: show all
  EXPECT_TRUE(r.fake.shell.window_visible("pet"));
  EXPECT_TRUE(r.fake.shell.window_visible("petc"));
  (void)on_tray_menu(r.app, "toggle");
  EXPECT_FALSE(r.fake.shell.window_visible("pet"));
  EXPECT_FALSE(r.fake.shell.window_visible("petc"));
  // Hiding windows leaves the picks alone, so the session still names x for slot c.
  EXPECT_EQ(r.session(), R"({"a":"cat_orange","b":null,"c":"x","d":null})");

  // The value before the action is -1, so the 0 afterwards proves that quit was called with
  // success.
  EXPECT_EQ(r.fake.shell.quit_code, -1);
  (void)on_tray_menu(r.app, "quit");
  EXPECT_EQ(r.fake.shell.quit_code, 0);
}

TEST(TrayActions, StartupPicksAndMenuActionThroughCommands) {
  TrayRun r;
  // cmd_menu_action waits until the main loop has run the action. This thread is the one that
  // would drain the queue, so without inline running the call would never return.
  r.fake.shell.inline_main = true;
  Answer a = cmd_menu_action(r.app, Call{"menu_action", json{{"id", "setpet:c:fox"}}, "console"});
  ASSERT_TRUE(a.ok());
  EXPECT_TRUE(a.value().is_null());
  Answer picks = cmd_startup_picks(r.app, Call{"startup_picks", json::object(), "pet"});
  ASSERT_TRUE(picks.ok());
  EXPECT_EQ(picks.value().dump(), R"({"a":"cat_orange","b":null,"c":"fox","d":null})");
  // 4 << 20 is 4,194,304 characters. The answer is a short fixed text and does not repeat the id.
  Answer huge = cmd_menu_action(r.app, Call{"menu_action", json{{"id", "setpet:b:" + std::string(4 << 20, 'a')}}, "console"});
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error(), "BAD_INPUT|character_id 不合法");
  Answer bad = cmd_menu_action(r.app, Call{"menu_action", json::object(), "console"});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "invalid args `id` for command `menu_action`: command menu_action missing required key id");
}

TEST(TrayActions, MenuActionGivesUpWhenTheMainLoopEndsFirst) {
  TrayRun r;  // posted work queues and never runs: the loop has quit
  std::promise<Answer> answered;
  // The command blocks its caller, so it gets a thread of its own. It uses locals of this test by
  // reference and must be joined before they go.
  std::thread worker([&] { answered.set_value(cmd_menu_action(r.app, Call{"menu_action", json{{"id", "toggle"}}, "pet"})); });
  auto got = answered.get_future();
  EXPECT_EQ(got.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout) << "waits while the loop may still run it";
  // Announcing the end of the loop is what releases the waiting call. The answer must then be a
  // failure, since the toggle never ran.
  r.app.main_loop_ended();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  worker.join();
  EXPECT_FALSE(got.get().ok());
}

TEST(TrayBadge, BlinksBadgeFirstOneTimerAndStopsOnOff) {
  TrayRun r;
  auto badge = [&](bool on) {
    Answer a = cmd_tray_update_badge(r.app, Call{"tray_update_badge", json{{"on", on}}, "pet"});
    ASSERT_TRUE(a.ok());
  };
  // The second call finds the blinker already running and must not add another timer, which would
  // make the icon flip twice per interval.
  badge(true);
  badge(true);
  ASSERT_EQ(r.fake.shell.timers.size(), 1u);  // one blinker
  EXPECT_EQ(r.fake.shell.timers[0].ms, 850u);
  EXPECT_EQ(r.fake.tray.icon, kTrayBadgeIcon);
  // Each firing flips the icon once: badge, plain, badge.
  r.fake.shell.fire_timers();
  EXPECT_EQ(r.fake.tray.icon, kTrayIcon);
  r.fake.shell.fire_timers();
  EXPECT_EQ(r.fake.tray.icon, kTrayBadgeIcon);
  badge(false);
  EXPECT_EQ(r.fake.tray.icon, kTrayIcon);  // at once
  // The icon is already plain, and this firing must neither bring the badge back nor leave the
  // timer in place.
  r.fake.shell.fire_timers();
  EXPECT_TRUE(r.fake.shell.timers.empty());
  EXPECT_EQ(r.fake.tray.icon, kTrayIcon);
  // It can start again after it stopped.
  badge(true);
  EXPECT_EQ(r.fake.shell.timers.size(), 1u);
  // Off and one more firing leave no blinker running behind this test.
  badge(false);
  r.fake.shell.fire_timers();
  Answer bad = cmd_tray_update_badge(r.app, Call{"tray_update_badge", json{{"on", "yes"}}, "pet"});
  ASSERT_FALSE(bad.ok());
}

TEST(TrayActions, APickThatCannotBeSavedIsReportedNotLostSilently) {
  TrayRun r;
  r.fake.shell.inline_main = true;
  r.home.make_folders();
  // A good session is in place first, so the last check can show that failed writes leave it as it
  // was.
  ASSERT_TRUE(write_file_atomic(r.home.roaming("session.json"), R"({"a":"cat_orange","b":null,"c":null,"d":null})").ok());
  // session.json.tmp as a folder makes every write fail, as a full disk would.
  std::filesystem::create_directories(r.home.roaming("session.json.tmp"));
  // The three ids cover the ways a pick changes: filling a companion slot, switching the main pet
  // and clearing a slot.
  for (std::string id : {"setpet:c:fox", "setpet:a:shiba", "setpet:c:"}) {
    // The failure is reported twice, to the caller and on stderr, so the error stream is captured
    // around each call. Only the answer is checked for the IO| code.
    testing::internal::CaptureStderr();
    Answer a = cmd_menu_action(r.app, Call{"menu_action", json{{"id", id}}, "console"});
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(a.ok()) << id;
    EXPECT_EQ(a.error().rfind("IO|保存寵物選擇失敗：", 0), 0u) << a.error();
    EXPECT_NE(err.find("保存寵物選擇失敗："), std::string::npos) << id;
  }
  EXPECT_EQ(r.session(), R"({"a":"cat_orange","b":null,"c":null,"d":null})");
}
