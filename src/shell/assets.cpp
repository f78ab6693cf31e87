/*
 * Finds embedded page files by path, unpacks them and names their content type. Lookup is a binary
 * search over the generated table, and each asset_bytes call decompresses afresh, with no cache.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace wombi {

// The match is exact and case-sensitive. The table must be in byte order, as string_view compares,
// or the search misses entries that exist.
const Asset* find_asset(std::string_view path) {
  const Asset* begin = assets_gen::kAssets;
  const Asset* end = begin + assets_gen::kAssetCount;
  // The table is sorted by path.
  auto it = std::lower_bound(begin, end, path, [](const Asset& a, std::string_view p) { return std::string_view(a.path) < p; });
  if (it == end || std::string_view(it->path) != path) return nullptr;
  return it;
}

std::optional<std::string> asset_bytes(std::string_view path) {
  const Asset* a = find_asset(path);
  if (!a) return std::nullopt;
  std::string out(a->raw_size, '\0');
  // In: the room in the buffer; out: the bytes written. If raw_size is too small, decoding fails
  // and the answer is nullopt.
  size_t size = a->raw_size;
  if (BrotliDecoderDecompress(a->packed_size, a->data, &size, reinterpret_cast<uint8_t*>(out.data())) !=
      BROTLI_DECODER_RESULT_SUCCESS) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

std::string content_type_for(std::string_view path) {
  // Takes the last dot of the whole path: "pet/errors.JS" gives "js" after lowering, while a path
  // without a dot ends up as application/octet-stream.
  auto dot = path.rfind('.');
  std::string ext = dot == std::string_view::npos ? "" : std::string(path.substr(dot + 1));
  // The unsigned cast matters: tolower is undefined for negative char values.
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "html" || ext == "htm") return "text/html; charset=utf-8";
  if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "json") return "application/json";
  if (ext == "webp") return "image/webp";
  if (ext == "webm") return "video/webm";
  if (ext == "png") return "image/png";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "woff2") return "font/woff2";
  if (ext == "txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

std::vector<std::string> asset_paths() {
  std::vector<std::string> out;
  for (size_t i = 0; i < assets_gen::kAssetCount; ++i) out.emplace_back(assets_gen::kAssets[i].path);
  return out;
}

}  // namespace wombi
