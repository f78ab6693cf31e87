/*
 * Keeps the state of start at login in one desktop entry file, which is read afresh for each
 * question. autostart_entry finds its path from the environment, and reading, writing and removing
 * all go through it. exec_value quotes a program path for the Exec line and exec_arguments undoes
 * that, so that repair_autostart can compare the stored path with the running one. Development
 * builds are turned away in switch_autostart and repair_autostart; enable_autostart itself does
 * not check for them.
 */
#include "autostart/autostart.h"

#include <system_error>

#include "shell/files.h"
#include "shell/utf8.h"

namespace wombi {

namespace fs = std::filesystem;

const char* const kDevBuildText =
    "偵測到目前是開發版（target\\debug 或 target\\release）。\n\n"
    "為避免把開發路徑寫進開機自啟（開機會拉起載不到前端的視窗、變成黑框），開發版不設定自啟。\n\n"
    "請改用「正式安裝版」開啟後再勾選開機自啟。";

namespace {

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The value of `key` in the entry's [Desktop Entry] group.
std::optional<std::string> entry_value(std::string_view text, std::string_view key) {
  bool in_group = false;
  std::optional<std::string> found;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // Keys of other groups are skipped, so an Exec line under a desktop action is not taken for
      // the program's own.
      in_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_group) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view k = line.substr(0, eq), v = line.substr(eq + 1);
    while (!k.empty() && (k.back() == ' ' || k.back() == '\t')) k.remove_suffix(1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    // A repeated key overwrites the earlier value: the last one in the group counts.
    if (k == key) found = std::string(v);
  }
  return found;
}

// `exec` must already be quoted by exec_value. The text replaces the whole entry, so an old
// Hidden=true is gone after enabling.
std::string entry_text(const std::string& exec) {
  return "[Desktop Entry]\nType=Application\nName=Perchling\nExec=" + exec + "\nX-GNOME-Autostart-enabled=true\n";
}

}  // namespace

bool is_dev_build(const fs::path& exe) {
  if (exe.empty()) return false;
  for (auto dir = exe.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    std::error_code ec;
    if (fs::exists(dir / "CMakeCache.txt", ec)) return true;
    // The parent of "/" is "/" again; without this break an absolute path would loop forever.
    if (dir == dir.parent_path()) break;
  }
  // Named components only, those that are not UTF-8 left out.
  std::vector<std::string> names;
  for (const auto& part : exe) {
    std::string name = part.string();
    if (name.empty() || name == "/" || name == "." || name == ".." || !valid_utf8(name)) continue;
    names.push_back(ascii_lower(name));
  }
  // With the names cleaned and lowered, both /src/target/debug/app and /src/target/./Release/app
  // match, while /src/target/x/debug/app does not.
  for (size_t i = 0; i + 1 < names.size(); ++i)
    if (names[i] == "target" && (names[i + 1] == "debug" || names[i + 1] == "release")) return true;
  return false;
}

fs::path autostart_entry(const EnvReader& env) {
  fs::path base;
  // A relative XDG_CONFIG_HOME is ignored: "cfg" with HOME=/home/u gives
  // /home/u/.config/autostart/wombi.desktop.
  if (auto v = env("XDG_CONFIG_HOME"); v && !v->empty() && (*v)[0] == '/') base = *v;
  else if (auto home = env("HOME"); home && !home->empty()) base = fs::path(*home) / ".config";
  else return {};
  return base / "autostart" / "wombi.desktop";
}

Result<bool> autostart_is_enabled(const EnvReader& env) {
  auto path = autostart_entry(env);
  if (path.empty()) return Failure{"the autostart folder is unknown"};
  auto text = read_file(path);
  // A missing or unreadable entry means off, not a failure; only an unknown folder fails.
  if (!text || !valid_utf8(*text)) return false;
  if (entry_value(*text, "Hidden") == std::optional<std::string>("true")) return false;
  if (entry_value(*text, "X-GNOME-Autostart-enabled") == std::optional<std::string>("false")) return false;
  return true;
}

bool autostart_enabled(const EnvReader& env) {
  auto on = autostart_is_enabled(env);
  return on && *on;
}

std::optional<std::string> exec_value(const fs::path& exe) {
  std::string path = exe.string();
  if (path.empty() || !valid_utf8(path)) return std::nullopt;
  // Always quoted: inside the quotes " ` $ and \ take a backslash, and every
  // backslash is then doubled once more by the general string escaping; a
  // literal % is written %%.
  std::string out = "\"";
  for (char c : path) {
    // Where char is signed, bytes of non-ASCII UTF-8 are negative and would pass for control
    // characters without this cast.
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return std::nullopt;
    // A $ becomes \\$ in the file: the string escaping reduces that to \$, and the quoting to $. A
    // backslash becomes four, which shrink to two and then one.
    if (c == '"' || c == '`' || c == '$') out += "\\\\";
    if (c == '\\') out += "\\\\\\";
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

std::optional<std::vector<std::string>> exec_arguments(std::string_view value) {
  // The general string escapes first.
  std::string text;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      text += value[i];
      continue;
    }
    char n = value[++i];
    switch (n) {
      case 's': text += ' '; break;
      case 'n': text += '\n'; break;
      case 't': text += '\t'; break;
      case 'r': text += '\r'; break;
      case '\\': text += '\\'; break;
      // An unknown escape keeps its backslash, so an entry that holds \$ with a single backslash
      // still reads as $ inside quotes.
      default: text += '\\'; text += n;
    }
  }
  // Then %% as a literal %, then the arguments and their quoting.
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    plain += text[i];
    // Only a doubled % shrinks. A field code such as %u stays in the text and shows up as an
    // argument.
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
  }
  std::vector<std::string> args;
  std::string cur;
  // `have` tells an empty quoted argument from none: "" yields one empty argument, blanks alone
  // yield nothing.
  bool have = false, quoted = false;
  for (size_t i = 0; i < plain.size(); ++i) {
    char c = plain[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < plain.size() &&
                 (plain[i + 1] == '"' || plain[i + 1] == '`' || plain[i + 1] == '$' || plain[i + 1] == '\\')) {
        cur += plain[++i];
      } else {
        cur += c;
      }
    } else if (c == ' ' || c == '\t' || c == '\n') {
      if (have) args.push_back(cur);
      cur.clear();
      have = false;
    } else if (c == '"') {
      quoted = true;
      have = true;
    } else {
      cur += c;
      have = true;
    }
  }
  if (quoted) return std::nullopt;
  if (have) args.push_back(cur);
  return args;
}

Status enable_autostart(const fs::path& exe, const EnvReader& env) {
  auto path = autostart_entry(env);
  if (path.empty()) return Failure{"the autostart folder is unknown"};
  // Done before any folder is created, so a path that cannot be written leaves the disk untouched.
  auto exec = exec_value(exe);
  if (!exec) return Failure{"the program's path cannot be written into an autostart entry"};
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return Failure{ec.message()};
  return write_file_atomic(path, entry_text(*exec));
}

Status disable_autostart(const EnvReader& env) {
  auto path = autostart_entry(env);
  if (path.empty()) return Failure{"the autostart folder is unknown"};
  std::error_code ec;
  // remove also returns false without an error when the file does not exist, hence the two
  // messages.
  if (!fs::remove(path, ec)) return Failure{ec ? ec.message() : "there is no autostart entry"};
  return {};
}

void repair_autostart(const fs::path& exe, const EnvReader& env) {
  // An entry that is off must be left alone here, because enable_autostart would write one that is
  // on.
  if (exe.empty() || is_dev_build(exe) || !autostart_enabled(env)) return;
  auto text = read_file(autostart_entry(env));
  if (text) {
    auto exec = entry_value(*text, "Exec");
    // A missing or unreadable Exec, or one with extra arguments, counts as a mismatch and is
    // rewritten.
    auto args = exec ? exec_arguments(*exec) : std::nullopt;
    // Paths compare exactly: Linux paths are case-sensitive.
    if (args && args->size() == 1 && args->front() == exe.string()) return;
  }
  // Written over in one rename: an entry that cannot be written anew stays as it was.
  (void)enable_autostart(exe, env);
}

void switch_autostart(App& app, const fs::path& exe, const EnvReader& env) {
  if (is_dev_build(exe)) {
    app.shell().message_box(kDevBuildCaption, kDevBuildText);
    return;
  }
  // An entry the desktop has switched off counts as off, so switching replaces it with a fresh
  // one.
  if (autostart_enabled(env)) (void)disable_autostart(env);
  else (void)enable_autostart(exe, env);
}

}  // namespace wombi
