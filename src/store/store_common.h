#pragma once
// What the install, the deletion and the update check share: the character
// id rule, the folders of one id, the per-id install guard and the
// announcement that the characters changed.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "shell/call.h"

namespace wombi {

inline constexpr const char* kBadCharacterIdText = "character_id 不合法";

// What a character's manifest may be: a reply of at most this many bytes (a
// real one is some 10 KiB), with at most so many actions and listed files.
inline constexpr uint64_t kManifestMaxBytes = 1u << 20;
inline constexpr size_t kManifestMaxActions = 256;
inline constexpr size_t kManifestMaxFiles = 1024;
// True when the manifest has more actions, or lists more files, than that.
bool manifest_too_wide(const json& manifest);

// The name a file is written under until it is whole and takes `name`:
// short, so that every name the file system takes still has one, and with a
// ":", which check_file_name never lets a listed file have, so no reader of
// the folder takes it for one.
std::string temp_name_for(std::string_view name);

// The argument with Unicode white space trimmed at both ends, when what is
// left is non-empty and only "a"-"z", "0"-"9" and "_".
std::optional<std::string> character_id_from(const std::string& arg);

// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);
// Lower-case hex of a digest's bytes.
std::string hex_of(const unsigned char* bytes, size_t n);

// Entries of the characters folder that belong to `id`: every name that
// begins with the id and "@" (revisions and ".part" folders alike).
std::vector<std::filesystem::path> entries_of_id(const std::filesystem::path& characters, const std::string& id,
                                                 std::error_code& ec);

// One per id: installs of the id run one at a time, and a deletion stops a
// running install of it before it deletes.
struct InstallGuard {
  std::mutex running;                    // held by an install while it touches the disk
  std::atomic<uint64_t> deletions{0};    // bumped by every deletion of the id
};
InstallGuard& install_guard(const std::string& id);

// "characters-changed" to every window (the app layer rebuilds the tray after
// the commands that change the installed set).
void announce_characters_changed(App& app);

}  // namespace wombi
