/*
 * Walks the web folder of the source tree and asks asset_bytes for each regular file by its
 * relative path, comparing the result with the file on disk. It then checks which content type is
 * chosen for a path from its extension alone, without the file having to exist.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "shell/assets.h"
#include "shell/files.h"

using namespace wombi;
namespace fs = std::filesystem;

// Every page file is in the executable, found by its path and served unchanged.
TEST(Assets, EveryPageFileIsServedByteForByte) {
  fs::path root = fs::path(WOMBI_SOURCE_DIR) / "web";
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    // generic_string joins with forward slashes on any platform, so the lookup key is
    // pet/errors.js and not a form with backslashes.
    std::string rel = fs::relative(e.path(), root).generic_string();
    auto served = asset_bytes(rel);
    ASSERT_TRUE(served.has_value()) << rel;
    EXPECT_TRUE(*served == read_file(e.path()).value()) << rel << " differs from the file";
    ++files;
  }
  // The loop proves that each file has an asset. Equal counts prove the reverse: no asset is left
  // without a file.
  EXPECT_EQ(files, assets_gen::kAssetCount);
  EXPECT_FALSE(asset_bytes("no/such/file.js").has_value());
  EXPECT_FALSE(asset_bytes("").has_value());
}

TEST(Assets, ContentTypesByExtension) {
  // x.WEBM shows that letter case in the extension does not matter, and noext shows the fallback
  // type.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"index.html", "text/html; charset=utf-8"}, {"pet/errors.js", "text/javascript; charset=utf-8"},
      {"styles.css", "text/css; charset=utf-8"},   {"a/manifest.json", "application/json"},
      {"x.webp", "image/webp"},                   {"x.WEBM", "video/webm"},
      {"x.png", "image/png"},                     {"f.woff2", "font/woff2"},
      {"LICENSE.txt", "text/plain; charset=utf-8"}, {"noext", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}
