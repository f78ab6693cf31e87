#pragma once
#include <filesystem>

#include "shell/folders.h"

namespace wombi {

// True when the program runs from a build tree.
bool is_dev_build(const std::filesystem::path& exe);
std::filesystem::path current_exe();
// The XDG autostart entry standing for the login start value.
std::filesystem::path autostart_entry(const EnvReader& env = real_env);
// Whether start at login is on: the entry exists and nothing switches it off.
bool autostart_enabled(const EnvReader& env = real_env);
// Switches start at login; a development build is never registered.
void toggle_autostart(const EnvReader& env = real_env);
// Points the start-at-login entry at the running executable.
void repair_autostart(const EnvReader& env = real_env);

}  // namespace wombi
