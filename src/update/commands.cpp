#include "update/commands.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>

#include "shell/executable.h"
#include "update/install.h"
#include "update/package_owned.h"
#include "update/updater.h"

namespace wombi {

namespace {

constexpr const char* kSetupFailed = "更新器初始化失敗：";
constexpr const char* kCheckFailed = "檢查更新失敗：";
constexpr const char* kInstallFailed = "下載/安裝失敗：";
constexpr const char* kPackageManaged = "此版本由系統的套件管理程式安裝，請用套件管理程式更新（例如 sudo apt upgrade）";

// One install at a time: two would write the same executable.
std::atomic<bool> g_installing{false};

struct InstallingFlag {
  bool taken = !g_installing.exchange(true);
  ~InstallingFlag() {
    if (taken) g_installing.store(false);
  }
};

InstallSteps with_defaults(InstallSteps steps) {
  if (!steps.executable) steps.executable = current_exe;
  if (!steps.release_name) steps.release_name = [](App& app) { return app.shell().release_single_instance(); };
  if (!steps.start) steps.start = start_detached;
  if (!steps.package_owned) steps.package_owned = [](const std::filesystem::path& exe) { return owned_by_package_manager(exe); };
  if (!steps.end_process) steps.end_process = [] {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    // Nothing is left to write: every file is written whole when it changes.
    ::_exit(0);
  };
  return steps;
}

}  // namespace

Answer cmd_check_update(App&, const Call&) {
  auto updater = make_updater(updater_settings());
  if (!updater) return fail("IO", kSetupFailed + updater.error());
  auto release = check_release(*updater);
  if (!release) return fail("NETWORK", kCheckFailed + release.error());
  if (!*release) return ojson(nullptr);
  return update_info(**release);
}

Status install_update(App& app, const InstallSteps& given) {
  InstallSteps steps = with_defaults(given);
  InstallingFlag flag;
  if (!flag.taken) return fail("NETWORK", std::string(kInstallFailed) + "another update is being installed");
  // The package manager would not know the file it owns had changed.
  if (steps.package_owned(steps.executable())) return fail("NOT_ALLOWED", kPackageManaged);
  auto updater = make_updater(updater_settings());
  if (!updater) return fail("IO", kSetupFailed + updater.error());
  auto release = check_release(*updater);
  if (!release) return fail("NETWORK", kCheckFailed + release.error());
  if (!*release) return fail("UP_TO_DATE", "目前已是最新版");

  std::filesystem::path exe = steps.executable();
  App* appp = &app;
  auto progress = [appp](size_t chunk, std::optional<uint64_t> total) {
    json p = json::object();
    p["chunk"] = chunk;
    p["total"] = total ? json(*total) : json(nullptr);
    appp->emit_all("update-progress", p);
  };
  if (auto s = install_package(*updater, **release, exe, progress); !s) return fail("NETWORK", kInstallFailed + s.error());
  // The new copy must find the name free, or it would hand over to this one and end.
  if (auto s = steps.release_name(app); !s) return fail("NETWORK", kInstallFailed + s.error());
  if (auto s = steps.start(exe); !s) return fail("NETWORK", kInstallFailed + s.error());
  return {};
}

Answer cmd_install_update(App& app, const Call&) {
  InstallSteps steps = with_defaults({});
  if (auto s = install_update(app, steps); !s) return s.failure();
  steps.end_process();
  return ojson(nullptr);  // not reached in the program
}

void register_update_commands(CommandTable& table) {
  table.async("check_update", cmd_check_update);
  // The package is large: its download must not hold up the short calls.
  table.async_long("install_update", cmd_install_update);
}

}  // namespace wombi
