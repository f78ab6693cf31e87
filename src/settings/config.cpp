#include "settings/config.h"

#include "shell/json_reason.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <system_error>
#include <vector>

#include "settings/locale.h"
#include "shell/args.h"
#include "shell/files.h"
#include "shell/utf8.h"

namespace wombi {

namespace {

// Deeper documents are refused: the rewrite serialises recursively, and the
// pages never nest anywhere near this.
constexpr int kMaxDepth = 128;

constexpr std::string_view kResetText = R"({"version": 2})";

// Where the nesting first goes past kMaxDepth, as "line L, column C"; empty when it never does.
std::string too_deep_at(std::string_view text) {
  int depth = 0;
  bool in_string = false, escaped = false;
  size_t line = 1, col = 0;
  for (char c : text) {
    if (c == '\n') {
      ++line;
      col = 0;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++col;  // count characters, not continuation bytes
    }
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return "line " + std::to_string(line) + ", column " + std::to_string(col);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return {};
}


// A JSON integer that fits a signed 64-bit value and is at least 2.
bool is_version_2(const json& doc) {
  if (!doc.is_object()) return false;
  auto it = doc.find("version");
  if (it == doc.end() || !it->is_number_integer()) return false;
  if (it->is_number_unsigned()) return it->get<uint64_t>() >= 2 && it->get<uint64_t>() <= INT64_MAX;
  return it->get<int64_t>() >= 2;
}

void make_parent(const std::filesystem::path& file) {
  std::error_code ec;
  auto dir = file.parent_path();
  if (!dir.empty()) std::filesystem::create_directories(dir, ec);
}

// The settings text without a leading byte order mark: editors on other
// systems add one, and it says nothing about the settings.
std::string_view without_bom(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
}

// The first version-2 save over an older file keeps the old text once.
void keep_v1_backup(const Folders& folders) {
  auto old = read_file(config_path(folders));
  if (!old) return;
  auto parsed = parse_json_text(without_bom(*old));
  if (!parsed) return;  // never keep a text that is not JSON
  if (is_version_2(*parsed)) return;
  auto bak = config_backup_path(folders, "v1.bak");
  struct stat st;
  if (::lstat(bak.c_str(), &st) == 0 || errno != ENOENT) return;  // an existing backup is never overwritten
  (void)write_file_atomic(bak, *old);
}

// A settings file the host cannot read as a settings object (a typo in a hand
// edit, a list instead of a record) is kept as config.unreadable.bak before
// anything replaces it, so no write silently loses every setting.
Status keep_unreadable(const Folders& folders) {
  auto text = read_file(config_path(folders));
  if (!text) return {};
  auto parsed = parse_json_text(without_bom(*text));
  if (parsed && parsed->is_object()) return {};
  make_parent(config_path(folders));
  if (auto s = write_file_atomic(config_backup_path(folders, "unreadable.bak"), *text); !s) {
    return fail("IO", s.error());
  }
  return {};
}

// The document a single-value write starts from.
Result<json> load_for_rewrite(const Folders& folders) {
  if (auto kept = keep_unreadable(folders); !kept) return kept.failure();
  json doc = load_config_value(folders);
  if (!doc.is_object()) return json::object();
  return doc;
}

Status write_rewrite(const Folders& folders, const json& doc) {
  auto path = config_path(folders);
  make_parent(path);
  if (auto s = write_file_atomic(path, host_rewrite(doc)); !s) return fail("IO", s.error());
  return {};
}

// Shortest decimal text, never with an exponent; whole numbers without a fraction.
std::string decimal_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

bool valid_pet_id(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  }
  return true;
}

bool ui_pref_allowed(const std::string& key, const std::string& value) {
  static const std::map<std::string, std::vector<std::string>> allowed = {
      {"theme", {"auto", "light", "dark"}},
      {"tagColor", {"white", "green", "blue", "red", "amber", "purple"}},
      {"hudScale", {"small", "medium", "large"}},
  };
  auto it = allowed.find(key);
  if (it == allowed.end()) return false;
  for (const auto& v : it->second) {
    if (v == value) return true;
  }
  return false;
}

}  // namespace

std::filesystem::path config_path(const Folders& folders) { return roaming_file(folders, "config.json"); }

std::filesystem::path config_backup_path(const Folders& folders, std::string_view ext) {
  auto p = config_path(folders);
  p.replace_extension(std::string(ext));
  return p;
}

Result<json> parse_json_text(std::string_view text) {
  if (!valid_utf8(text)) return Failure{"invalid UTF-8"};
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return Failure{"parse error at line 1, column 1: unexpected byte order mark"};
  if (auto at = too_deep_at(text); !at.empty()) {
    return Failure{"nesting deeper than " + std::to_string(kMaxDepth) + " levels at " + at};
  }
  try {
    return json::parse(text.begin(), text.end());
  } catch (const json::exception& e) {
    return Failure{json_parse_reason(e)};
  }
}

std::string host_rewrite(const json& doc) { return doc.dump(2, ' ', false, json::error_handler_t::strict); }

json load_config_value(const Folders& folders) {
  auto text = read_file(config_path(folders));
  if (!text) return nullptr;
  auto parsed = parse_json_text(without_bom(*text));
  if (!parsed) return nullptr;
  return std::move(*parsed);
}

Status save_ui_pref(const Folders& folders, const std::string& key, const std::string& value) {
  auto doc = load_for_rewrite(folders);
  if (!doc) return doc.failure();
  json& ui = (*doc)["ui"];
  if (!ui.is_object()) ui = json::object();
  ui[key] = value;
  return write_rewrite(folders, *doc);
}

double clamp_pet_size(double size) {
  double n = std::min(3.0, std::max(0.25, size)) * 100.0;
  return std::round(n) / 100.0;  // std::round takes halves away from zero
}

Answer cmd_load_config(App& app, const Call&) {
  auto text = read_file(config_path(app.folders()));
  if (!text || !valid_utf8(*text)) return json("{}");
  return json(std::string(without_bom(*text)));
}

Answer cmd_save_config(App& app, const Call& call) {
  auto text = arg<std::string>(call, "json");
  if (!text) return text.failure();
  auto doc = parse_json_text(*text);
  if (!doc) return fail("BAD_DATA", "JSON 格式錯誤：" + doc.error());
  const Folders& folders = app.folders();
  make_parent(config_path(folders));
  if (auto kept = keep_unreadable(folders); !kept) return kept.failure();
  if (is_version_2(*doc)) keep_v1_backup(folders);
  if (auto s = write_file_atomic(config_path(folders), *text); !s) return s.failure();
  apply_locale_from_config(app);
  app.emit_all("config-changed");
  return json(nullptr);
}

Answer cmd_reset_config(App& app, const Call&) {
  auto path = config_path(app.folders());
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    if (auto old = read_file(path)) (void)write_file_atomic(config_backup_path(app.folders(), "reset.bak"), *old);
  }
  // A fresh install has no folder yet.
  make_parent(path);
  if (auto s = write_file_atomic(path, kResetText); !s) return s.failure();
  app.emit_all("config-changed");
  return json(nullptr);
}

Answer cmd_set_ui_pref(App& app, const Call& call) {
  auto key = arg<std::string>(call, "key");
  if (!key) return key.failure();
  auto value = arg<std::string>(call, "value");
  if (!value) return value.failure();
  if (!ui_pref_allowed(*key, *value)) return fail("BAD_INPUT", "不接受的 UI 偏好：" + *key + "=" + *value);
  if (auto s = save_ui_pref(app.folders(), *key, *value); !s) return s.failure();
  app.emit_all("config-changed");
  return json(nullptr);
}

Answer cmd_set_pet_size(App& app, const Call& call) {
  auto pet = arg<std::string>(call, "pet");
  if (!pet) return pet.failure();
  auto size = arg<double>(call, "size");
  if (!size) return size.failure();
  if (!valid_pet_id(*pet) || !std::isfinite(*size)) {
    return fail("BAD_INPUT", "不接受的體型設定：" + *pet + "=" + decimal_text(*size));
  }
  double n = clamp_pet_size(*size);
  auto doc = load_for_rewrite(app.folders());
  if (!doc) return doc.failure();
  json& pets = (*doc)["pets"];
  if (!pets.is_object()) pets = json::object();
  json& entry = pets[*pet];
  if (!entry.is_object()) entry = json::object();
  entry["sizeMul"] = n;
  if (auto s = write_rewrite(app.folders(), *doc); !s) return s.failure();
  app.emit_all("config-changed");
  app.emit_all("pet-size-changed", json{{"pet", *pet}, {"size", n}});
  return json(nullptr);
}

}  // namespace wombi
