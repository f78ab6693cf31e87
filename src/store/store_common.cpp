/*
 * Turns caller-supplied text into the names and checks that installs and deletions share.
 * character_id_from narrows an id to a small ASCII alphabet, which is what lets entries_of_id
 * match folder names by plain prefix, and sha256_hex also supplies the digest inside temporary
 * file names. The only lasting state is the table of guards behind install_guard.
 */
#include "store/store_common.h"

#include <openssl/evp.h>

#include <map>

#include "characters/characters.h"
#include "shell/utf8.h"

namespace wombi {

namespace fs = std::filesystem;

std::optional<std::string> character_id_from(const std::string& arg) {
  std::string id = trim_unicode_space(arg);
  if (id.empty()) return std::nullopt;
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return std::nullopt;
  }
  return id;
}

std::string hex_of(const unsigned char* bytes, size_t n) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  return hex_of(md, len);
}

bool manifest_too_wide(const json& manifest) {
  if (!manifest.is_object()) return false;
  auto actions = manifest.find("actions");
  // The limits are inclusive: 256 actions pass and 257 do not.
  if (actions != manifest.end() && actions->is_object() && actions->size() > kManifestMaxActions) return true;
  return manifest_files(manifest).size() > kManifestMaxFiles;
}

std::string temp_name_for(std::string_view name) { return ":" + sha256_hex(name).substr(0, 16) + ".tmp"; }

std::vector<fs::path> entries_of_id(const fs::path& characters, const std::string& id, std::error_code& ec) {
  std::vector<fs::path> out;
  // A valid id cannot contain "@", so it ends the match: "cat" finds "cat@3" but not "cat_2@3".
  const std::string prefix = id + "@";
  fs::directory_iterator it(characters, ec);
  if (ec) return out;
  // The id is ASCII, so comparing raw bytes reads the same as comparing the
  // name as text with invalid sequences replaced.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A failure midway leaves ec set and the list partial, so check ec before relying on it.
    if (ec) break;
    if (it->path().filename().string().rfind(prefix, 0) == 0) out.push_back(it->path());
  }
  return out;
}

InstallGuard& install_guard(const std::string& id) {
  static std::mutex mu;
  // Never erased: a handful of ids over a run, and a guard must outlive every
  // install that holds it.
  static std::map<std::string, std::unique_ptr<InstallGuard>> guards;
  // This lock covers the table only; the caller locks `running` itself.
  std::lock_guard lk(mu);
  auto& slot = guards[id];
  if (!slot) slot = std::make_unique<InstallGuard>();
  return *slot;
}

void announce_characters_changed(App& app) {
  app.emit_all("characters-changed");
}

}  // namespace wombi
