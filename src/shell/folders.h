#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "shell/result.h"

namespace wombi {

inline constexpr const char* kIdentifier = "com.ferrow.wombi";

// The two per-user data folders; empty when they cannot be determined.
struct Folders {
  std::filesystem::path roaming;  // $XDG_CONFIG_HOME/com.ferrow.wombi
  std::filesystem::path local;    // $XDG_DATA_HOME/com.ferrow.wombi
};

using EnvReader = std::function<std::optional<std::string>(const char*)>;
std::optional<std::string> real_env(const char* name);

Folders data_folders(const EnvReader& env = real_env);

// A file of the roaming folder, or of "." when that folder is unknown.
std::filesystem::path roaming_file(const Folders& f, const std::string& name);
// The roaming folder, or IO with "取設定目錄失敗：unknown path".
Result<std::filesystem::path> roaming_dir(const Folders& f);
// The local folder, or IO with "取快取目錄失敗：unknown path".
Result<std::filesystem::path> cache_dir(const Folders& f);

}  // namespace wombi
