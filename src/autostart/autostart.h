#pragma once
#include <filesystem>

#include "shell/folders.h"

namespace wombi {

// True when the program runs from a build tree.
bool is_dev_build(const std::filesystem::path& exe);
std::filesystem::path current_exe();
// Whether start at login is on.
bool autostart_enabled(const EnvReader& env = real_env);
// Points the start-at-login entry at the running executable.
void repair_autostart(const EnvReader& env = real_env);

}  // namespace wombi
