#pragma once
// What the program reports about itself: version, edition, whether it
// updates itself, and the disk space its local folder takes.
#include <cstdint>
#include <filesystem>

#include "shell/app.h"

namespace wombi {

// The bytes under `folder`: files and symbolic links count their own size;
// links are never followed. Entries that cannot be read count nothing, and
// a folder that cannot be listed counts 0.
uint64_t dir_size(const std::filesystem::path& folder);

Answer cmd_app_version(App& app, const Call& call);
Answer cmd_app_edition(App& app, const Call& call);
Answer cmd_self_update_enabled(App& app, const Call& call);
// dir_size of the local data folder; 0 when it is unknown.
Answer cmd_cache_usage(App& app, const Call& call);

}  // namespace wombi
