#pragma once
// Putting a release in place: the package is the new executable itself.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "shell/result.h"
#include "update/release.h"
#include "update/updater.h"

namespace wombi {

// One received chunk of the package: its byte count and the reply's
// Content-Length, when it has one.
using ProgressFn = std::function<void(size_t chunk, std::optional<uint64_t> total)>;

// Why `bytes` cannot run here: not an ELF executable, or one for another
// kind of machine than the running program.
std::optional<std::string> not_runnable_here(std::string_view bytes);

// Downloads the release's package into a private temporary file in the
// folder of `exe`, checks its signature and that it is an executable for this
// machine, flushes it and renames it over `exe`. On failure `exe` is
// unchanged and the temporary file is gone.
Status install_package(const Updater& updater, const Release& release, const std::filesystem::path& exe,
                       const ProgressFn& progress);

// Removes the temporary packages an install broke off (a crash, kill -9)
// left beside `exe`. Only while no install runs.
void remove_leftover_packages(const std::filesystem::path& exe);

// Starts `exe` without arguments in a session of its own, with this
// process's environment and the default signal handling; its process id.
Result<int> start_detached(const std::filesystem::path& exe);

// Waits until `holds_name` says the new copy (process `pid`, a child of this
// one) holds the single-instance name: false when it ends first or `limit`
// passes.
bool wait_for_new_copy(int pid, const std::function<bool()>& holds_name, std::chrono::milliseconds limit);

}  // namespace wombi
