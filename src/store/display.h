#pragma once
// The display cache: the public display subset of a character (the poses a
// visiting pet needs), fetched without any identity, kept under
// <local>/display/<id>/ and answered from there when the service cannot be
// reached or refuses.
#include <filesystem>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/call.h"

namespace wombi {

// One pose of a display manifest.
struct DisplayEntry {
  std::string action;
  std::string file;
  std::string sha256;
};

// Every action (in ascending order of names) that is an object with a text
// `file` and a text `sha256`; transitions do not count.
std::vector<DisplayEntry> display_entries(const json& manifest);

// {manifest, files} from a character's cache folder: NOT_FOUND when it has no
// readable manifest, a bare "展示快取缺檔 <name>" when a listed file is gone.
// Digests are not checked here; only verified files are ever written.
Answer read_display_cache(const std::filesystem::path& dir);

// vault_display_character {id}
Answer cmd_vault_display_character(App& app, const Call& call);

}  // namespace wombi
