#pragma once
#include <filesystem>
#include <functional>

#include "shell/commands.h"

namespace wombi {

// What an install does around putting the package in place; the program
// uses the defaults, host tests their own.
struct InstallSteps {
  std::function<std::filesystem::path()> executable;               // default: current_exe
  std::function<Status(App&)> release_name;                         // default: the shell's single-instance name
  std::function<Result<int>(const std::filesystem::path&)> start;  // default: start_detached, the new process id
  // Whether the started copy runs: it took the single-instance name
  // (default: wait_for_new_copy, up to kNewCopyStartMs).
  std::function<bool(App&, int pid)> new_copy_runs;
  // The name back after a new copy that did not run: true when it is this
  // copy's again, false when the new copy holds it after all.
  std::function<Result<bool>(App&)> take_back_name;
  std::function<void()> end_process;                                // default: exit code 0 at once
  std::function<bool(const std::filesystem::path&)> package_owned;  // default: owned_by_package_manager
};

// How long a new copy may take to start before this one takes its name back.
inline constexpr long kNewCopyStartMs = 30000;

// check_update: null, or UpdateInfo.
Answer cmd_check_update(App& app, const Call& call);
// install_update: answers only failures; on success the process ends.
Answer cmd_install_update(App& app, const Call& call);
// Everything install_update does before the process ends: the check, the
// download with "update-progress", the checks, the replacement, giving up
// the single-instance name, starting the new copy and seeing it run (else
// the name comes back and the install fails).
Status install_update(App& app, const InstallSteps& steps);

void register_update_commands(CommandTable& table);

}  // namespace wombi
