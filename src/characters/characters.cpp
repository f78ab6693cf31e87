/*
 * Finds characters, built in or installed in revision folders, and serves their manifests and
 * files to the pages. An installed lookup runs from the characters folder through
 * installed_folders, which picks one folder per id, to read_manifest and then manifest_files,
 * whose list decides which files may be served. Names from that list must pass safe_file_name
 * before read_folder_file joins them to the folder. Installed folders and manifests are not cached
 * here, so each lookup scans the disk again.
 */
#include "characters/characters.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <system_error>

#include "settings/host_texts.h"
#include "settings/locale.h"
#include "shell/args.h"
#include "shell/assets.h"
#include "shell/files.h"
#include "shell/json_depth.h"
#include "shell/utf8.h"

namespace wombi {

namespace fs = std::filesystem;

// Built on the first call and kept for the life of the program, so references to it stay valid.
// list_pets copies this order to the front of its answer.
const std::vector<BuiltinCharacter>& builtin_characters() {
  static const std::vector<BuiltinCharacter> list = {
      {"cat_orange", "小橘", "🐱", 1},
      {"arowana_silver", "銀龍魚", "🐟", 8},
  };
  return list;
}

const std::vector<LegacyCharacter>& legacy_characters() {
  static const std::vector<LegacyCharacter> list = {
      {"shiba", "小柴", "🐕"},
      {"bunny", "雪球", "🐰"},
      {"hamster", "金金", "🐹"},
  };
  return list;
}

// The ordered object keeps its keys as inserted, so moving these assignments changes the output
// order.
ojson pet_entry_json(const PetEntry& e) {
  ojson o = ojson::object();
  o["id"] = e.id;
  o["displayName"] = e.display_name;
  o["emoji"] = e.emoji;
  o["rev"] = e.rev;
  o["source"] = e.source;
  o["downloaded"] = e.downloaded;
  return o;
}

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  // The size test comes first because the subtraction would wrap around for a name shorter than
  // the tail.
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Reads a file of a character folder; a symbolic link is refused so that
// nothing outside the folder is ever read through it.
std::optional<std::string> read_folder_file(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  fs::path p = folder / name;
  // symlink_status describes the link itself, where status would describe its target. A missing
  // file or a folder is not regular either, and gives nothing.
  auto st = fs::symlink_status(p, ec);
  if (ec || st.type() != fs::file_type::regular) return std::nullopt;
  return read_file(p);
}

bool holds_manifest(const fs::path& folder) {
  std::error_code ec;
  // With an error code, a folder that cannot be examined counts as having no manifest instead of
  // throwing.
  return fs::is_regular_file(folder / "manifest.json", ec);
}

// Character folders of the characters folder: highest revision per id (the
// first met wins a tie), keyed by id. Unreadable folders give nothing.
std::map<std::string, std::pair<int64_t, fs::path>> installed_folders(const fs::path& dir,
                                                                       const std::string* only_id) {
  std::map<std::string, std::pair<int64_t, fs::path>> best;
  std::error_code ec;
  // A characters folder that does not exist yet sets ec, and the result is an empty map.
  fs::directory_iterator it(dir, ec);
  if (ec) return best;
  // increment reports errors through ec where ++ would throw; an error partway keeps the folders
  // found so far.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // A name that is not UTF-8 is still listed, with U+FFFD for its bad bytes.
    std::string name = lossy_utf8(it->path().filename().string());
    // a folder that is a link could lead anywhere on the disk
    if (it->is_symlink(ec) || ec) continue;
    if (ends_with(name, ".part")) continue;
    auto parsed = parse_character_folder(name);
    if (!parsed) continue;
    if (only_id && parsed->id != *only_id) continue;
    // Tested before revisions are compared, so an incomplete folder cannot hide a complete one: if
    // x@5 has no manifest.json, x@3 is still chosen.
    if (!holds_manifest(it->path())) continue;
    auto found = best.find(parsed->id);
    // Different names can tie, since x@5 and x@05 both parse to revision 5; the strict comparison
    // then keeps the earlier one.
    if (found == best.end() || parsed->rev > found->second.first) {
      best[parsed->id] = {parsed->rev, it->path()};
    }
  }
  return best;
}

std::string missing_file_text(const std::string& file) {
  return "快取缺檔 " + file + "，請重新下載此角色";
}

const char* const kBadManifest = "manifest 讀取失敗（快取壞損，請重新下載）";

// Copied member by member in the sorted order (reading the dump back would
// look every key up from the start of its object).
ojson to_ojson(const json& j) { return ojson(j); }

// Keeps the manifest with the folder it was read from, so the files served later come from that
// same revision.
struct Loaded {
  fs::path folder;
  json manifest;
};

// Steps shared by the three load commands: the folder and its manifest.
Result<Loaded> load_installed(App& app, const Call& call) {
  auto id = arg<std::string>(call, "id");
  if (!id) return id.failure();
  auto dir = installed_dir(app.folders(), *id);
  if (!dir) return dir.failure();
  auto manifest = read_manifest(*dir);
  // Reached when the folder exists but no manifest in it could be read and parsed, which is
  // reported apart from a character that is not installed.
  if (!manifest) return fail("BAD_DATA", kBadManifest);
  return Loaded{*dir, std::move(*manifest)};
}

}  // namespace

// For "cat@-3" the id is "cat", the sign is noted and stripped, "3" passes the digit test, and the
// revision is -3. "a@1@2" is refused, because everything after the first "@" must be digits.
std::optional<FolderName> parse_character_folder(std::string_view name) {
  auto at = name.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view id = name.substr(0, at);
  std::string_view rev = name.substr(at + 1);
  bool negative = false;
  // The sign is handled by hand because from_chars accepts a leading minus but not a plus.
  if (!rev.empty() && (rev[0] == '+' || rev[0] == '-')) {
    negative = rev[0] == '-';
    rev.remove_prefix(1);
  }
  if (rev.empty()) return std::nullopt;
  for (char c : rev) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // The minus goes back before conversion so that the lowest 64-bit value still parses; its
  // magnitude alone would be out of range.
  std::string digits = negative ? "-" + std::string(rev) : std::string(rev);
  int64_t value = 0;
  auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (err != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return FolderName{std::string(id), value};
}

Result<fs::path> characters_dir(const Folders& folders) {
  auto local = cache_dir(folders);
  if (!local) return local.failure();
  return *local / "characters";
}

std::optional<json> read_manifest(const fs::path& folder) {
  // A translated manifest that is absent, too deeply nested or malformed does not end the search;
  // the plain one is tried next.
  for (const std::string& name : {"manifest." + ui_language() + ".json", std::string("manifest.json")}) {
    auto text = read_folder_file(folder, name);
    // the manifest is written out again for the pages, and that is recursive
    if (!text || json_nests_deeper_than(*text)) continue;
    // The false argument turns parse exceptions off, so bad text yields a discarded value. Any
    // valid JSON is returned, even an array or a number, which is why users of the result test
    // is_object first.
    json doc = json::parse(*text, nullptr, false);
    if (!doc.is_discarded()) return doc;
  }
  return std::nullopt;
}

std::vector<PetEntry> list_pets(const Folders& folders) {
  std::vector<PetEntry> out;
  for (const auto& b : builtin_characters()) {
    PetEntry e;
    e.id = b.id;
    e.display_name = tr_opt(std::string("pet.name.") + b.id).value_or(b.default_name);
    e.emoji = b.emoji;
    e.rev = b.rev;
    e.source = "builtin";
    out.push_back(std::move(e));
  }
  auto dir = characters_dir(folders);
  // Without a characters folder the built-in characters are still listed.
  if (!dir) return out;
  for (const auto& [id, found] : installed_folders(*dir, nullptr)) {
    // Only the leading built-in entries are searched, because this loop appends installed
    // characters behind them.
    auto builtin = std::find_if(out.begin(), out.begin() + static_cast<long>(builtin_characters().size()),
                                [&](const PetEntry& e) { return e.id == id; });
    if (builtin != out.begin() + static_cast<long>(builtin_characters().size())) {
      // With cat_orange built in at revision 1, an installed cat_orange@2 raises it to 2 and marks
      // it downloaded, while its name, emoji and source stay. arowana_silver@8 changes nothing,
      // since 8 does not exceed 8.
      if (found.first > builtin->rev) {
        builtin->rev = found.first;
        builtin->downloaded = true;
      }
      // Skips the append even when the installed revision is not newer, so a built-in id is never
      // listed twice.
      continue;
    }
    auto manifest = read_manifest(found.second);
    if (!manifest) continue;
    PetEntry e;
    e.id = id;
    // is_object is tested before the key lookup because the manifest may be any JSON type. A
    // missing or non-string name falls back to the id.
    const json* name = manifest->is_object() && manifest->contains("display_name") ? &(*manifest)["display_name"] : nullptr;
    e.display_name = name && name->is_string() ? name->get<std::string>() : id;
    const json* emoji = manifest->is_object() && manifest->contains("emoji") ? &(*manifest)["emoji"] : nullptr;
    e.emoji = emoji && emoji->is_string() ? emoji->get<std::string>() : "🐾";
    e.rev = found.first;
    e.source = "vault";
    e.downloaded = true;
    out.push_back(std::move(e));
  }
  return out;
}

Result<fs::path> installed_dir(const Folders& folders, const std::string& id) {
  auto dir = characters_dir(folders);
  if (!dir) return dir.failure();
  // Filtering by id leaves at most one entry in the map. A built-in character with no installed
  // folder therefore ends as NOT_FOUND.
  auto found = installed_folders(*dir, &id);
  auto it = found.find(id);
  if (it == found.end()) return fail("NOT_FOUND", "角色 " + id + " 尚未下載安裝");
  return it->second.second;
}

// If "idle" names a.webp and has a transition naming b.webp, and "walk" names c.webp, the list is
// a, b, c. A file named twice is listed twice.
std::vector<std::pair<std::string, std::string>> manifest_files(const json& manifest) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!manifest.is_object() || !manifest.contains("actions") || !manifest["actions"].is_object()) return out;
  auto add = [&](const json& e) {
    // Both members must be strings, or the entry is left out and its file cannot be served. An
    // action left out this way still has its transitions visited.
    if (e.is_object() && e.contains("file") && e.contains("sha256") && e["file"].is_string() && e["sha256"].is_string()) {
      out.emplace_back(e["file"].get<std::string>(), e["sha256"].get<std::string>());
    }
  };
  // json objects keep their keys in ascending byte order
  for (const auto& [name, action] : manifest["actions"].items()) {
    (void)name;
    add(action);
    if (action.is_object() && action.contains("transitions") && action["transitions"].is_object()) {
      for (const auto& [phase, t] : action["transitions"].items()) {
        (void)phase;
        add(t);
      }
    }
  }
  return out;
}

std::string base64(std::string_view bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups of three: 4 bytes give 6 / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Read as unsigned, because a signed char above 0x7F would turn negative and spoil the combined
  // value.
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form 24 bits, cut into four 6-bit indexes: "Man" is 0x4D616E, giving 19, 22, 5,
    // 46, hence "TWFu".
    uint32_t v = (s[i] << 16) | (s[i + 1] << 8) | s[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  // One leftover byte fills two characters and is padded with two signs: "M" becomes "TQ==".
  if (rest == 1) {
    uint32_t v = s[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    // Two leftover bytes fill three characters: "Ma" becomes "TWE=".
    uint32_t v = (s[i] << 16) | (s[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string data_url(std::string_view file_name, std::string_view bytes) {
  // Decided by the name alone, with case mattering; the bytes are not inspected.
  const char* mime = file_name.size() > 4 && ends_with(file_name, ".webm") ? "video/webm" : "image/webp";
  return std::string("data:") + mime + ";base64," + base64(bytes);
}

bool safe_file_name(std::string_view name) {
  if (name.empty()) return false;
  // ".." is refused anywhere in the name, so "a..webp" fails too.
  return name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
         name.find("..") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::optional<std::string> installed_character_file(const Folders& folders, const std::string& id,
                                                    const std::string& file) {
  auto dir = installed_dir(folders, id);
  if (!dir) return std::nullopt;
  auto manifest = read_manifest(*dir);
  if (!manifest) return std::nullopt;
  auto listed = manifest_files(*manifest);
  // The name must match a manifest entry exactly; a file that merely lies in the folder is not
  // returned.
  bool named = std::any_of(listed.begin(), listed.end(), [&](const auto& p) { return p.first == file; });
  // a name that could leave the folder is never joined to it
  if (!named || !safe_file_name(file)) return std::nullopt;
  return read_folder_file(*dir, file);
}

std::optional<json> builtin_manifest(const std::string& id) {
  auto bytes = asset_bytes("assets/pets/" + id + "/manifest.json");
  if (!bytes) return std::nullopt;
  json doc = json::parse(*bytes, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

std::string pet_display_label(const json& settings, const std::string& id, const std::string& emoji,
                              const std::string& default_name) {
  std::string name;
  // Each level is checked before it is indexed, since indexing a const JSON object with a missing
  // key is undefined.
  if (settings.is_object() && settings.contains("pets") && settings["pets"].is_object() &&
      settings["pets"].contains(id) && settings["pets"][id].is_object()) {
    const json& entry = settings["pets"][id];
    if (entry.contains("customName") && entry["customName"].is_string()) name = trim_unicode_space(entry["customName"].get<std::string>());
  }
  // A custom name made only of spaces is empty after trimming, so it falls through to the host
  // text.
  if (name.empty()) name = tr_opt("pet.name." + id).value_or(default_name);
  return emoji + " " + name;
}

Answer cmd_list_characters(App& app, const Call&) {
  ojson out = ojson::array();
  for (const auto& e : list_pets(app.folders())) out.push_back(pet_entry_json(e));
  return out;
}

// All or nothing: the first file that cannot be read fails the whole call, and no partial set is
// answered.
Answer cmd_load_character(App& app, const Call& call) {
  auto loaded = load_installed(app, call);
  if (!loaded) return loaded.failure();
  ojson files = ojson::object();
  for (const auto& [file, digest] : manifest_files(loaded->manifest)) {
    (void)digest;
    // a name that could leave the folder is never joined to it
    if (!safe_file_name(file)) return Failure{missing_file_text(file)};
    auto bytes = read_folder_file(loaded->folder, file);
    if (!bytes) return Failure{missing_file_text(file)};
    // Keyed by file name, so a file shared by several actions appears once in the answer.
    files[file] = data_url(file, *bytes);
  }
  ojson out = ojson::object();
  out["manifest"] = to_ojson(loaded->manifest);
  out["files"] = std::move(files);
  return out;
}

// Reads no files beyond the manifest, so a missing picture goes unnoticed here.
Answer cmd_load_character_meta(App& app, const Call& call) {
  auto loaded = load_installed(app, call);
  if (!loaded) return loaded.failure();
  ojson out = ojson::object();
  out["manifest"] = to_ojson(loaded->manifest);
  return out;
}

Answer cmd_load_character_file(App& app, const Call& call) {
  // every argument is read before the character is looked up, so a call
  // without `file` is refused as such and not as an unknown character
  auto file = arg<std::string>(call, "file");
  if (!file) return file.failure();
  auto loaded = load_installed(app, call);
  if (!loaded) return loaded.failure();
  auto listed = manifest_files(loaded->manifest);
  bool named = std::any_of(listed.begin(), listed.end(), [&](const auto& p) { return p.first == *file; });
  // A file the manifest does not name is NOT_FOUND, while a named one that cannot be read gets the
  // text asking for a new download.
  if (!named) {
    // Taking value() unchecked holds here because load_installed has already read "id"
    // successfully.
    return fail("NOT_FOUND", "角色 " + arg<std::string>(call, "id").value() + " 的 manifest 沒有 " + *file);
  }
  if (!safe_file_name(*file)) return Failure{missing_file_text(*file)};
  auto bytes = read_folder_file(loaded->folder, *file);
  if (!bytes) return Failure{missing_file_text(*file)};
  return ojson(data_url(*file, *bytes));
}

}  // namespace wombi
