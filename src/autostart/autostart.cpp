#include "autostart/autostart.h"

#include <system_error>

namespace wombi {

std::filesystem::path current_exe() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

bool is_dev_build(const std::filesystem::path& exe) {
  for (auto dir = exe.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    std::error_code ec;
    if (std::filesystem::exists(dir / "CMakeCache.txt", ec)) return true;
    auto name = dir.filename().string();
    auto parent = dir.parent_path().filename().string();
    if (parent == "target" && (name == "debug" || name == "release")) return true;
    if (dir == dir.parent_path()) break;
  }
  return false;
}

bool autostart_enabled(const EnvReader&) {
  return false;
}

void repair_autostart(const EnvReader&) {}

}  // namespace wombi
