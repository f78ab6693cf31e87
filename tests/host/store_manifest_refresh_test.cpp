// The manifests of installed characters in a new interface language: fetched
// once after the switch, kept only when they carry the installed revision,
// and always followed by "characters-changed".
#include <gtest/gtest.h>

#include "characters/characters.h"
#include "settings/locale.h"
#include "store/manifest_refresh.h"
#include "store_harness.h"

using namespace wombi;
using namespace wombi::test;
namespace fs = std::filesystem;

namespace {

struct RefreshHarness : StoreHarness {
  std::string saved = current_locale();
  FakeCharacter c = owl(3, "v3");

  // Installed in Chinese while the English manifest was of another revision,
  // so the folder has no English copy.
  RefreshHarness() {
    set_locale("zh-Hant");
    c.en_rev = 4;
    shop.publish(c);
    Answer a = install("owl");
    EXPECT_TRUE(a.ok()) << a.error();
    EXPECT_FALSE(fs::exists(english()));
    service.clear_log();
    fake.shell.events.clear();
  }
  ~RefreshHarness() { set_locale(saved); }

  fs::path english() const { return chars() / "owl@3" / "manifest.en.json"; }
  size_t manifest_requests() const { return service.requests_to(FakeCatalogue::manifest_path("owl")).size(); }
};

}  // namespace

TEST(ManifestRefresh, EnglishIsWrittenOnceWhenItCarriesTheInstalledRevision) {
  RefreshHarness h;
  h.c.en_rev.reset();  // the service's English manifest is of revision 3 now
  h.shop.publish(h.c);
  set_locale("en");
  refresh_localized_manifests(h.app);
  h.fake.shell.drain();

  EXPECT_EQ(read_file(h.english()), manifest_file_text(h.c, "en"));
  auto manifests = h.service.requests_to(FakeCatalogue::manifest_path("owl"));
  ASSERT_EQ(manifests.size(), 1u);
  EXPECT_EQ(manifests[0].header("accept-language"), std::optional<std::string>("en"));
  EXPECT_EQ(h.event_names(), std::vector<std::string>{"characters-changed"});
  // The library now reads the character's texts in English.
  auto pets = list_pets(h.app.folders());
  auto owl = std::find_if(pets.begin(), pets.end(), [](const PetEntry& e) { return e.id == "owl"; });
  ASSERT_NE(owl, pets.end());
  EXPECT_EQ(owl->display_name, "Owl");

  // A later switch finds the copy and asks for nothing.
  h.service.clear_log();
  refresh_localized_manifests(h.app);
  EXPECT_EQ(h.manifest_requests(), 0u);
  EXPECT_EQ(read_file(h.english()), manifest_file_text(h.c, "en"));
}

TEST(ManifestRefresh, NothingIsWrittenBesideTheInstalledRevisionFromAnotherOne) {
  struct Case {
    const char* what;
    std::function<void(RefreshHarness&)> change;
  };
  const std::vector<Case> cases = {
      {"English has moved on", [](RefreshHarness&) {}},
      {"no rev", [](RefreshHarness& h) {
         h.service.on("GET", FakeCatalogue::manifest_path("owl"),
                      FakeReply::json(200, FakeCatalogue::envelope({{"actions", nlohmann::ordered_json::object()}})));
       }},
      {"refused", [](RefreshHarness& h) {
         h.service.on("GET", FakeCatalogue::manifest_path("owl"), FakeReply::json(401, "{}"));
       }},
  };
  for (const auto& c : cases) {
    RefreshHarness h;
    c.change(h);
    set_locale("en");
    refresh_localized_manifests(h.app);
    h.fake.shell.drain();
    EXPECT_EQ(h.manifest_requests(), 1u) << c.what;
    EXPECT_FALSE(fs::exists(h.english())) << c.what;
    EXPECT_EQ(h.files_of("owl@3").size(), 6u) << c.what;  // four files, manifest.json, the Chinese copy
    EXPECT_EQ(h.event_names(), std::vector<std::string>{"characters-changed"}) << c.what;
  }
}

TEST(ManifestRefresh, ALanguageSwitchStartsItAndTheTrayFollows) {
  RefreshHarness h;
  h.c.en_rev.reset();
  h.shop.publish(h.c);
  const int menus = h.fake.tray.menu_sets;
  Answer a = h.call("set_locale_pref", json{{"locale", "en"}});
  ASSERT_TRUE(a.ok()) << a.error();
  wait_manifest_refreshes();
  h.fake.shell.drain();
  EXPECT_EQ(read_file(h.english()), manifest_file_text(h.c, "en"));
  auto names = h.event_names();
  EXPECT_EQ(names, (std::vector<std::string>{"locale-changed", "characters-changed"}));
  EXPECT_EQ(h.fake.tray.menu_sets, menus + 2);  // the switch, then the refresh's end

  // Without downloaded characters nothing is asked and the change still goes out.
  StoreHarness empty;
  set_locale("zh-Hant");
  refresh_localized_manifests(empty.app);
  empty.fake.shell.drain();
  EXPECT_TRUE(empty.service.requests().empty());
  EXPECT_EQ(empty.event_names(), std::vector<std::string>{"characters-changed"});
}
