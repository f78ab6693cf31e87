#pragma once
// Start at login: the XDG autostart entry $XDG_CONFIG_HOME/autostart/wombi.desktop.
// "Hidden=true" or "X-GNOME-Autostart-enabled=false" in it (the desktop's
// own switch) turn it off.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "shell/folders.h"

namespace wombi {

// True when the program runs from a build tree: an ancestor folder holds
// CMakeCache.txt, or a folder "target" is followed directly by "debug" or
// "release" (ASCII case ignored). False for an empty path.
bool is_dev_build(const std::filesystem::path& exe);

// The entry's path; empty when no config folder can be determined.
std::filesystem::path autostart_entry(const EnvReader& env = real_env);

// On when the entry can be read as text and the desktop has not switched it
// off; a failure when the entry's place is unknown.
Result<bool> autostart_is_enabled(const EnvReader& env = real_env);
// autostart_is_enabled, false when it fails.
bool autostart_enabled(const EnvReader& env = real_env);
// Writes a fresh entry that starts `exe`.
Status enable_autostart(const std::filesystem::path& exe, const EnvReader& env = real_env);
// Removes the entry; a missing entry is a failure.
Status disable_autostart(const EnvReader& env = real_env);

// The Exec value that starts `exe` with no arguments, quoted as desktop
// entries require; nullopt for a path an entry cannot hold (not UTF-8, or
// holding a control character such as a newline).
std::optional<std::string> exec_value(const std::filesystem::path& exe);
// The arguments an Exec value stands for; nullopt when it cannot be read.
std::optional<std::vector<std::string>> exec_arguments(std::string_view value);

// At start-up: an entry that is on but starts another path than `exe` is
// written anew for `exe`. Development builds are never touched.
void repair_autostart(const std::filesystem::path& exe, const EnvReader& env = real_env);

inline constexpr const char* kDevBuildCaption = "Perchling · 開機自啟";
extern const char* const kDevBuildText;

// The tray action: in a development build an information box explains that
// start at login is not set; otherwise start at login is switched.
void switch_autostart(App& app, const std::filesystem::path& exe, const EnvReader& env = real_env);

}  // namespace wombi
