/*
 * Drives the settings window through the command dispatcher, the tray menu and a direct call, over
 * a fake shell. A dispatched command hands its window work to the shell's main queue, so the test
 * thread has to drain that queue before an answer can arrive. Assertions then read the window's
 * recorded spec, its visible and focused flags and the events sent to it. The locale outlives a
 * single test, so the fixture sets it again at construction.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/commands.h"
#include "console/console.h"
#include "fake_app.h"
#include "settings/locale.h"
#include "slots/tray_menu.h"

using namespace wombi;

namespace {

struct ConsoleRun : test::FakeApp {
  // Declared in the derived struct, so it is destroyed before the app and the fake shell it works
  // on.
  Dispatcher d{app, all_commands(), 2};

  ConsoleRun() { set_locale("zh-Hant"); }

  // open_settings as a page sends it; the main loop is run by this thread
  // until the answer arrives, as the real loop would.
  Answer open_settings(const json& args) {
    std::optional<Answer> got;
    d.dispatch_command(Call{"open_settings", args, "pet"}, [&](const Answer& a) { got = a; });
    // Draining and waiting alternate because the work is posted from another thread at an unknown
    // moment. The bound of 2000 rounds of at least 1 ms turns a lost answer into a test failure
    // after some two seconds instead of a hang.
    for (int i = 0; i < 2000 && !got; ++i) {
      fake.shell.drain();
      if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(got.has_value());
    return got.value_or(Answer(Failure{"no answer"}));
  }
  std::vector<std::string> gotos() const {
    std::vector<std::string> out;
    // Payloads are JSON text, so the page gen comes back with its quotes, as "gen" and not gen.
    for (const auto& e : fake.shell.events_named("console-goto")) out.push_back(e.payload);
    return out;
  }
};

}  // namespace

TEST(ConsoleWindow, OpenSettingsTakesOnlyLetterAndDigitPages) {
  struct Case {
    json args;
    std::string page_when_closed;
    std::vector<std::string> gotos_when_open;
  };
  // An unusable page is dropped and the command still succeeds: "cal-x" opens plain console.html,
  // or leaves an open window on the page it has.
  const std::vector<Case> cases = {
      {{{"page", "gen"}}, "console.html?page=gen", {"\"gen\""}},
      {{{"page", "Desktop2"}}, "console.html?page=Desktop2", {"\"Desktop2\""}},
      {{{"page", "cal-x"}}, "console.html", {}},
      {{{"page", ""}}, "console.html", {}},
      {{{"page", "設定"}}, "console.html", {}},
      {{{"page", "gen?x=1"}}, "console.html", {}},
      {{{"page", "gen "}}, "console.html", {}},
      {{{"page", nullptr}}, "console.html", {}},
      {{{"page", 5}}, "console.html", {}},
      {json::object(), "console.html", {}},
  };
  for (const auto& c : cases) {
    ConsoleRun closed;
    Answer a = closed.open_settings(c.args);
    ASSERT_TRUE(a.ok()) << c.args.dump();
    EXPECT_TRUE(a.value().is_null());
    // Checked before the index below, since operator[] on the map would insert a default window
    // and hide a missing one.
    ASSERT_TRUE(closed.fake.shell.has_window("console")) << c.args.dump();
    EXPECT_EQ(closed.fake.shell.windows["console"].spec.page, c.page_when_closed) << c.args.dump();
    EXPECT_TRUE(closed.gotos().empty()) << "a new page reads its address, it gets no event";

    ConsoleRun open;
    ASSERT_TRUE(open.open_settings(json::object()).ok());
    // Hiding the window and clearing its focus flag makes the later checks prove that the second
    // call shows and focuses it.
    open.fake.shell.hide_window("console");
    open.fake.shell.windows["console"].focused = false;
    ASSERT_TRUE(open.open_settings(c.args).ok());
    // The fake adds a label for each successful creation, so a second window would show here as a
    // second entry.
    EXPECT_EQ(open.fake.shell.created, std::vector<std::string>{"console"}) << "one window, reused";
    EXPECT_TRUE(open.fake.shell.window_visible("console"));
    EXPECT_TRUE(open.fake.shell.windows["console"].focused);
    EXPECT_EQ(open.gotos(), c.gotos_when_open) << c.args.dump();
  }
}

TEST(ConsoleWindow, OpenSettingsOpensTheWindowOnTheMainLoop) {
  ConsoleRun r;
  std::optional<Answer> got;
  r.d.dispatch_command(Call{"open_settings", json{{"page", "gen"}}, "pet"}, [&](const Answer& a) { got = a; });
  // The worker waits for the main loop, which has not run yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Creation sits in the main queue, which nobody drains during the sleep, so neither the window
  // nor the answer can exist yet.
  EXPECT_FALSE(r.fake.shell.has_window("console"));
  EXPECT_FALSE(got.has_value());
  for (int i = 0; i < 2000 && !got; ++i) {
    r.fake.shell.drain();
    if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(r.fake.shell.has_window("console"));
}

TEST(ConsoleWindow, WindowSettingsAndTitleInTheCurrentLanguage) {
  for (auto [lang, title] : {std::pair{"zh-Hant", "Perchling 設定主控台"}, std::pair{"en", "Perchling Settings"}}) {
    ConsoleRun r;
    set_locale(lang);
    // Called on the test thread itself, so the window is there without a drain.
    open_console_at(r.app, std::nullopt);
    const auto& s = r.fake.shell.windows["console"].spec;
    EXPECT_EQ(s.title, title);
    EXPECT_EQ(std::make_tuple(s.width, s.height, s.min_width, s.min_height), std::make_tuple(1180, 800, 900, 640));
    EXPECT_FALSE(s.pet_window);
    EXPECT_TRUE(s.resizable);
    EXPECT_TRUE(s.visible);
    EXPECT_TRUE(s.focus);
  }
  // The last round leaves English set, which tests without this fixture would inherit.
  set_locale("zh-Hant");
}

TEST(ConsoleWindow, TrayItemOpensTheCharactersPageThenOnlyFocuses) {
  ConsoleRun r;
  EXPECT_TRUE(on_tray_menu(r.app, "console").ok());
  EXPECT_EQ(r.fake.shell.windows["console"].spec.page, "console.html");
  r.fake.shell.hide_window("console");
  EXPECT_TRUE(on_tray_menu(r.app, "console").ok());
  EXPECT_EQ(r.fake.shell.created.size(), 1u);
  EXPECT_TRUE(r.fake.shell.window_visible("console"));
  EXPECT_TRUE(r.fake.shell.windows["console"].focused);
  EXPECT_TRUE(r.gotos().empty());
}

TEST(ConsoleWindow, CreationFailureIsOneLineOnStandardErrorAndStillAnswersNull) {
  ConsoleRun r;
  r.fake.shell.fail_create_window = "no display";
  testing::internal::CaptureStderr();
  Answer a = r.open_settings(json{{"page", "gen"}});
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(a.ok());
  EXPECT_TRUE(a.value().is_null());
  // Comparing the whole text proves there is exactly one line, ending in the shell's own failure
  // text.
  EXPECT_EQ(err, "開啟 Console 失敗：no display\n");
  EXPECT_FALSE(r.fake.shell.has_window("console"));
  EXPECT_TRUE(r.gotos().empty());
}
