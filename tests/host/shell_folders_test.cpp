/*
 * Checks how the roaming and local folders follow from environment variables, and what the path
 * helpers do when a folder is unknown. The variables come from a map through env_of, so the
 * results do not depend on the machine that runs the tests.
 */
#include <gtest/gtest.h>

#include "fake_app.h"

#include <map>

#include "shell/folders.h"

using namespace wombi;

namespace {
using test::env_of;
}  // namespace

TEST(Folders, FromXdgVariablesOrHome) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string roaming, local;
  };
  // The two folders are worked out separately. With XDG_CONFIG_HOME alone, roaming is known while
  // local stays empty, as there is no HOME to fall back on.
  const std::vector<Case> cases = {
      {{{"HOME", "/h"}}, "/h/.config/com.ferrow.wombi", "/h/.local/share/com.ferrow.wombi"},
      {{{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_DATA_HOME", "/d"}}, "/c/com.ferrow.wombi",
       "/d/com.ferrow.wombi"},
      // Relative or empty XDG values are ignored, as the base-directory rules say.
      {{{"HOME", "/h"}, {"XDG_CONFIG_HOME", "rel"}, {"XDG_DATA_HOME", ""}}, "/h/.config/com.ferrow.wombi",
       "/h/.local/share/com.ferrow.wombi"},
      {{{"XDG_CONFIG_HOME", "/c"}}, "/c/com.ferrow.wombi", ""},
      {{}, "", ""},
  };
  for (const auto& c : cases) {
    Folders f = data_folders(env_of(c.env));
    EXPECT_EQ(f.roaming.string(), c.roaming);
    EXPECT_EQ(f.local.string(), c.local);
  }
}

TEST(Folders, UnknownFoldersFallBackOrFail) {
  Folders none;
  // roaming_file still gives a path, relative to the current directory, where cache_dir and
  // roaming_dir return an error.
  EXPECT_EQ(roaming_file(none, "config.json").string(), "./config.json");
  auto cache = cache_dir(none);
  ASSERT_FALSE(cache.ok());
  EXPECT_EQ(cache.error(), "IO|取快取目錄失敗：unknown path");
  auto roam = roaming_dir(none);
  ASSERT_FALSE(roam.ok());
  EXPECT_EQ(roam.error(), "IO|取設定目錄失敗：unknown path");

  // The fields are filled in the order roaming, local.
  Folders f{"/r/com.ferrow.wombi", "/l/com.ferrow.wombi"};
  EXPECT_EQ(roaming_file(f, "session.json").string(), "/r/com.ferrow.wombi/session.json");
  EXPECT_EQ(cache_dir(f)->string(), "/l/com.ferrow.wombi");
}
