/*
 * Runs application setup against a fake shell and tray, with a temporary home that may hold a
 * saved session. Setup reads the session, fills the shared picks, creates the tray and then opens
 * companion windows, so a test must write its session file and set its environment before calling
 * setup_app. The second-instance tests start from a finished setup and check that windows are
 * shown again and not created.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "fake_app.h"
#include "fake_platform.h"
#include "shell/files.h"
#include "app/startup.h"
#include "slots/picks.h"
#include "temp_home.h"

using namespace wombi;
using wombi::test::FakePlatform;
using wombi::test::TempHome;

namespace {

// The pet window is created here because setup_app expects it to exist already. The variable is
// cleared so that a value from the surrounding environment cannot open the console.
struct SetupRun : test::FakeApp {
  SetupRun() {
    unsetenv("WOMBI_OPEN_CONSOLE");
    (void)fake.shell.create_window(build_context().pet_window);
  }
  void session(const std::string& text) {
    home.make_folders();
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(write_file_atomic(home.roaming("session.json"), text).ok());
  }
};

std::vector<std::string> companions_opened(const test::FakeShell& s) {
  std::vector<std::string> out;
  // created is in order of creation, so the result also shows the order in which companions
  // opened.
  for (auto& l : s.created) if (l != "pet") out.push_back(l);
  return out;
}

}  // namespace

TEST(Setup, PetWindowSettings) {
  auto w = build_context().pet_window;
  EXPECT_EQ(w.label, "pet");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(w.title, "Perchling");
  EXPECT_EQ(std::make_tuple(w.x, w.y, w.width, w.height), std::make_tuple(100, 100, 180, 180));
  EXPECT_TRUE(w.pet_window);
  EXPECT_TRUE(w.visible);
  EXPECT_FALSE(w.focus);
  EXPECT_FALSE(w.resizable);
}

TEST(Setup, SessionPicksDecideSlotAAndCompanions) {
  struct Case {
    std::optional<std::string> session;
    std::string a;
    std::vector<std::string> opened;
  };
  // Only a text that is not empty counts as a pick. Slot a falls back to cat_orange otherwise, and
  // another slot stays closed. The last case names d before b, yet petb opens first: slot order
  // decides, not key order.
  const std::vector<Case> cases = {
      {std::nullopt, "cat_orange", {}},
      {"[1,2]", "cat_orange", {}},
      {"not json", "cat_orange", {}},
      {R"({"a":"","b":"x"})", "cat_orange", {"petb"}},
      {R"({"a":5,"b":"x"})", "cat_orange", {"petb"}},
      {R"({"a":"arowana_silver","b":null,"c":"","d":"y"})", "arowana_silver", {"petd"}},
      {R"({"d":"y","b":"x"})", "cat_orange", {"petb", "petd"}},
  };
  for (const auto& c : cases) {
    SetupRun r;
    if (c.session) r.session(*c.session);
    ASSERT_TRUE(setup_app(r.app).ok());
    {
      // The picks are shared by the whole process and outlive each run, so they are read under
      // their mutex. The last case also shows that arowana_silver from the case before was
      // replaced.
      std::lock_guard lk(pet_picks().mutex);
      EXPECT_EQ(pet_picks().main, c.a) << c.session.value_or("(none)");
    }
    EXPECT_EQ(companions_opened(r.fake.shell), c.opened) << c.session.value_or("(none)");
    EXPECT_EQ(r.fake.tray.id, "main");
    EXPECT_EQ(r.fake.tray.tooltip, "Perchling");
    EXPECT_TRUE(r.fake.shell.windows["pet"].ignore_mouse);
  }
}

TEST(Setup, TrayFailureEndsSetupBeforeAnyCompanionOpens) {
  SetupRun r;
  // Slot b has a pick, so petb would have opened if setup had gone on past the tray.
  r.session(R"({"b":"x"})");
  r.fake.tray.fail = "no status notifier";
  Status s = setup_app(r.app);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "no status notifier");
  EXPECT_TRUE(companions_opened(r.fake.shell).empty());
}

TEST(Setup, ConsoleOpensOnlyWhenTheVariableIsSet) {
  {
    SetupRun r;
    ASSERT_TRUE(setup_app(r.app).ok());
    EXPECT_FALSE(r.fake.shell.has_window("console"));
  }
  {
    SetupRun r;
    // Being set is enough, even to an empty value. This must follow the constructor, which clears
    // the variable, and it is cleared again before the check so that later tests do not inherit
    // it.
    setenv("WOMBI_OPEN_CONSOLE", "", 1);
    ASSERT_TRUE(setup_app(r.app).ok());
    unsetenv("WOMBI_OPEN_CONSOLE");
    EXPECT_TRUE(r.fake.shell.has_window("console"));
  }
}

TEST(Setup, SecondInstanceShowsPetWindowsAndConsoleButCreatesNothing) {
  SetupRun r;
  r.session(R"({"c":"x"})");
  ASSERT_TRUE(setup_app(r.app).ok());
  r.fake.shell.hide_window("pet");
  r.fake.shell.hide_window("petc");
  size_t before = r.fake.shell.created.size();
  on_second_instance(r.app);
  EXPECT_TRUE(r.fake.shell.window_visible("pet"));
  EXPECT_TRUE(r.fake.shell.window_visible("petc"));
  EXPECT_EQ(r.fake.shell.created.size(), before);
  EXPECT_FALSE(r.fake.shell.has_window("console"));

  platform::WindowSpec console = test::spec_for("console");
  // The console starts hidden, so its being visible later can only come from the second instance.
  console.visible = false;
  ASSERT_TRUE(r.fake.shell.create_window(console).ok());
  on_second_instance(r.app);
  EXPECT_TRUE(r.fake.shell.window_visible("console"));
  EXPECT_TRUE(r.fake.shell.windows["console"].focused);
}
