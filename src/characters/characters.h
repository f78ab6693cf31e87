#pragma once
// The character library, read side: the built-in characters, the installed
// revision folders under <local>/characters/<id>@<rev>/, their manifests and
// their files as data URLs for the pages.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/app.h"
#include "shell/call.h"
#include "shell/commands.h"
#include "shell/folders.h"

namespace wombi {

// A character that comes with the pages.
struct BuiltinCharacter {
  const char* id;
  const char* default_name;
  const char* emoji;
  int64_t rev;  // what an installed revision must exceed to take its place
};
// cat_orange, then arowana_silver.
const std::vector<BuiltinCharacter>& builtin_characters();

// A still-image character of the fixed list the pages also have.
struct LegacyCharacter {
  const char* id;
  const char* default_name;
  const char* emoji;
};
const std::vector<LegacyCharacter>& legacy_characters();

// One character known on this machine.
struct PetEntry {
  std::string id;
  std::string display_name;
  std::string emoji;
  int64_t rev = 0;
  std::string source;  // "builtin" or "vault"
  bool downloaded = false;
};
// {id, displayName, emoji, rev, source, downloaded}, in that order.
ojson pet_entry_json(const PetEntry& e);

// "<id>@<rev>": the id before the first "@" and a signed 64-bit decimal
// revision ("+" or "-" allowed, digits only, in range). Names ending ".part"
// are installs in progress and never count.
struct FolderName {
  std::string id;
  int64_t rev;
};
std::optional<FolderName> parse_character_folder(std::string_view name);

// <local>/characters, or the IO failure of cache_dir.
Result<std::filesystem::path> characters_dir(const Folders& folders);

// Built-ins first (a newer installed revision raises their rev), then the
// installed characters with a readable manifest. Never fails.
std::vector<PetEntry> list_pets(const Folders& folders);

// "manifest.<ui language>.json", else "manifest.json": the first that reads
// and parses as JSON.
std::optional<json> read_manifest(const std::filesystem::path& folder);

// The folder of the highest installed revision of `id`, or NOT_FOUND.
Result<std::filesystem::path> installed_dir(const Folders& folders, const std::string& id);

// (file, sha256) of every action, then of its transitions, actions and
// transitions in ascending byte order of their names.
std::vector<std::pair<std::string, std::string>> manifest_files(const json& manifest);

// "data:<mime>;base64,<bytes>"; "video/webm" only for names ending ".webm".
std::string data_url(std::string_view file_name, std::string_view bytes);
std::string base64(std::string_view bytes);

// Whether a manifest's file name can be joined to its folder: no "/", "\",
// "..", or NUL, and not empty.
bool safe_file_name(std::string_view name);

// The bytes of a file the manifest of the installed character `id` names,
// for drawing it; nothing when there is no such character or file.
std::optional<std::string> installed_character_file(const Folders& folders, const std::string& id,
                                                    const std::string& file);

// The built-in manifest from the compiled page assets, or nothing.
std::optional<json> builtin_manifest(const std::string& id);

// Emoji, a space and the name: the trimmed custom name from the settings,
// else the host text "pet.name.<id>", else `default_name`.
std::string pet_display_label(const json& settings, const std::string& id, const std::string& emoji,
                              const std::string& default_name);

Answer cmd_list_characters(App& app, const Call& call);
Answer cmd_load_character(App& app, const Call& call);
Answer cmd_load_character_meta(App& app, const Call& call);
Answer cmd_load_character_file(App& app, const Call& call);

}  // namespace wombi
