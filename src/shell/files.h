#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace wombi {

// The whole file, or nullopt when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// Writes `bytes` to a temporary file beside `path` (named path + tmp_suffix),
// flushes it to disk and renames it over `path`: a crash never leaves a half
// file. Fails with the system's reason text (no code).
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                         std::string_view tmp_suffix = ".tmp");
// The same through the temporary file `tmp`, which must be in the same folder.
Status write_file_atomic_via(const std::filesystem::path& path, std::string_view bytes,
                             const std::filesystem::path& tmp);

}  // namespace wombi
