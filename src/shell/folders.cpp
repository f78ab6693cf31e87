/*
 * Works out the per-user config and data folders from variables read through a replaceable reader.
 * An unknown folder stays an empty path, and the accessors turn that into a relative fallback or a
 * coded failure.
 */
#include "shell/folders.h"

#include <cstdlib>

namespace wombi {

std::optional<std::string> real_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

namespace {
// An XDG base folder: the variable when it holds an absolute path, else HOME joined with the default.
std::filesystem::path xdg_base(const EnvReader& env, const char* var, const char* home_rel) {
  // A relative value counts as unset: XDG_CONFIG_HOME=conf with HOME=/home/u gives
  // /home/u/.config.
  if (auto v = env(var); v && !v->empty() && (*v)[0] == '/') return *v;
  if (auto home = env("HOME"); home && !home->empty()) return std::filesystem::path(*home) / home_rel;
  return {};
}
}  // namespace

Folders data_folders(const EnvReader& env) {
  Folders f;
  // Without the empty check, an unknown base joined with the identifier would become a relative
  // path.
  if (auto b = xdg_base(env, "XDG_CONFIG_HOME", ".config"); !b.empty()) f.roaming = b / kIdentifier;
  if (auto b = xdg_base(env, "XDG_DATA_HOME", ".local/share"); !b.empty()) f.local = b / kIdentifier;
  return f;
}

std::filesystem::path roaming_file(const Folders& f, const std::string& name) {
  if (f.roaming.empty()) return std::filesystem::path(".") / name;
  return f.roaming / name;
}

Result<std::filesystem::path> roaming_dir(const Folders& f) {
  if (f.roaming.empty()) return fail("IO", "取設定目錄失敗：unknown path");
  return f.roaming;
}

Result<std::filesystem::path> cache_dir(const Folders& f) {
  if (f.local.empty()) return fail("IO", "取快取目錄失敗：unknown path");
  return f.local;
}

}  // namespace wombi
