#pragma once
// Installing a character from the web service: the manifest in both
// languages, every listed file checked against its SHA-256, assembled in
// "<id>@<rev>.part" and swapped into place as "<id>@<rev>".
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/call.h"

namespace wombi {

// A file name from the service that may be joined to a character folder: not
// empty, not "." or "..", no "/", "\", ":" or "..", no control character
// (NUL included), and not one of the folder's own manifest files
// ("manifest.json", "manifest.<language>.json").
bool check_file_name(std::string_view name);

// The manifest's `rev` when it is an integer that fits a signed 64-bit value.
std::optional<int64_t> integer_rev(const ojson& manifest);
// integer_rev, else 1.
int64_t manifest_rev(const ojson& manifest);

// The whole install of one character; answers the DownloadResult
// {characterId, rev, files, fetched} or a failure text.
Answer install_character(App& app, const std::string& character_id, bool redownload);

// Puts the complete folder `part` in the place of `final`: one atomic
// exchange when `final` exists (then the old copy, now at `part`, is
// removed), a plain rename when it does not. The system's reason on failure.
Status swap_into_place(const std::filesystem::path& part, const std::filesystem::path& final);

// vault_download_character {characterId, redownload?}
Answer cmd_vault_download_character(App& app, const Call& call);

// Tests: the stall limit of file downloads (0 restores the normal one), and
// a hook run between the swap and the removal of the old folder.
void set_download_stall_ms_for_tests(long ms);
void set_after_swap_hook_for_tests(std::function<void()> hook);

}  // namespace wombi
