#include "autostart/autostart.h"

#include <system_error>

#include "shell/files.h"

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

std::filesystem::path autostart_entry(const EnvReader& env) {
  std::filesystem::path base;
  if (auto v = env("XDG_CONFIG_HOME"); v && !v->empty() && (*v)[0] == '/') base = *v;
  else if (auto home = env("HOME"); home && !home->empty()) base = std::filesystem::path(*home) / ".config";
  else return {};
  return base / "autostart" / "wombi.desktop";
}

bool autostart_enabled(const EnvReader& env) {
  auto path = autostart_entry(env);
  if (path.empty()) return false;
  auto text = read_file(path);
  if (!text) return false;
  return text->find("\nHidden=true") == std::string::npos && text->find("X-GNOME-Autostart-enabled=false") == std::string::npos;
}

namespace {
// Exec values quote the path so spaces and specials stay one argument.
std::string desktop_entry(const std::filesystem::path& exe) {
  std::string quoted = "\"";
  for (char c : exe.string()) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return "[Desktop Entry]\nType=Application\nName=Perchling\nExec=" + quoted + "\nX-GNOME-Autostart-enabled=true\n";
}

void write_entry(const EnvReader& env) {
  auto path = autostart_entry(env);
  if (path.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  (void)write_file_atomic(path, desktop_entry(current_exe()));
}
}  // namespace

void toggle_autostart(const EnvReader& env) {
  if (is_dev_build(current_exe())) return;
  if (autostart_enabled(env)) {
    std::error_code ec;
    std::filesystem::remove(autostart_entry(env), ec);
  } else {
    write_entry(env);
  }
}

void repair_autostart(const EnvReader& env) {
  auto path = autostart_entry(env);
  if (path.empty()) return;
  auto want = desktop_entry(current_exe());
  auto have = read_file(path);
  if (!have || *have != want) write_entry(env);
}

}  // namespace wombi
