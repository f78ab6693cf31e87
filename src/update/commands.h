#pragma once
#include <filesystem>
#include <functional>

#include "shell/commands.h"

namespace wombi {

// What an install does around putting the package in place; the program
// uses the defaults, host tests their own.
struct InstallSteps {
  std::function<std::filesystem::path()> executable;          // default: current_exe
  std::function<Status(App&)> release_name;                    // default: the shell's single-instance name
  std::function<Status(const std::filesystem::path&)> start;  // default: start_detached
  std::function<void()> end_process;                           // default: exit code 0 at once
  std::function<bool(const std::filesystem::path&)> package_owned;  // default: owned_by_package_manager
};

// check_update: null, or UpdateInfo.
Answer cmd_check_update(App& app, const Call& call);
// install_update: answers only failures; on success the process ends.
Answer cmd_install_update(App& app, const Call& call);
// Everything install_update does before the process ends: the check, the
// download with "update-progress", the checks, the replacement, giving up
// the single-instance name and starting the new copy.
Status install_update(App& app, const InstallSteps& steps);

void register_update_commands(CommandTable& table);

}  // namespace wombi
