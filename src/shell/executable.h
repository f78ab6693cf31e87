#pragma once
#include <filesystem>

namespace wombi {

// The running executable's path; empty when it cannot be obtained. After the
// file was replaced or removed it is still the path it was started from.
std::filesystem::path current_exe();

}  // namespace wombi
