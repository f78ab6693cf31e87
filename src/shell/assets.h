#pragma once
// The page folder compiled into the executable, brotli-compressed.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wombi {

struct Asset {
  const char* path;  // from the root of the page folder, e.g. "pet/errors.js"
  const unsigned char* data;
  size_t packed_size;
  size_t raw_size;
};

struct ScriptDigest {
  const char* path;
  const char* digest;  // "sha256-" + base64 of the script text's SHA-256
};

namespace assets_gen {
extern const Asset kAssets[];
extern const size_t kAssetCount;
extern const ScriptDigest kDigests[];
extern const size_t kDigestCount;
}  // namespace assets_gen

const Asset* find_asset(std::string_view path);
// The decompressed bytes of an asset, or nullopt when there is none.
std::optional<std::string> asset_bytes(std::string_view path);
// The content type served for a path, chosen by its extension.
std::string content_type_for(std::string_view path);
std::vector<std::string> asset_paths();

}  // namespace wombi
