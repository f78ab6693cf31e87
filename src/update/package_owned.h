#pragma once
// Whether the system's package manager owns the program's executable: such a
// copy is updated through the package manager, never by replacing itself.
#include <filesystem>

namespace wombi {

inline constexpr const char* kDpkgInfo = "/var/lib/dpkg/info";

// True when a file list of an installed package in `dpkg_info` names `exe`,
// directly or through a folder that links to the executable's own (a list
// may name /bin/x where /bin links to /usr/bin). False when the lists
// cannot be read.
bool owned_by_package_manager(const std::filesystem::path& exe, const std::filesystem::path& dpkg_info = kDpkgInfo);

}  // namespace wombi
