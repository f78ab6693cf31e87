/*
 * Tells whether a dpkg package owns an executable by searching the package file lists for a line
 * that names it; lists that cannot be read count as no match.
 */
#include "update/package_owned.h"

#include <fstream>
#include <string>
#include <system_error>

namespace wombi {

namespace fs = std::filesystem;

namespace {

bool same_file(const fs::path& listed, const fs::path& exe) {
  if (listed == exe) return true;
  std::error_code ec;
  return fs::equivalent(listed, exe, ec) && !ec;
}

bool list_names(const fs::path& list, const fs::path& exe) {
  std::ifstream in(list);
  // With the slash the whole file name must match: "/usr/bin/mywombi" does not pass for "wombi".
  std::string name = "/";
  name += exe.filename().string();
  std::string line;
  while (std::getline(in, line)) {
    // Comparing the ending first spares a file-system lookup for unrelated lines.
    if (line.size() < name.size() || line.compare(line.size() - name.size(), name.size(), name) != 0) continue;
    if (same_file(line, exe)) return true;
  }
  return false;
}

}  // namespace

bool owned_by_package_manager(const fs::path& exe, const fs::path& dpkg_info) {
  if (exe.empty() || exe.filename().empty()) return false;
  std::error_code ec;
  fs::directory_iterator it(dpkg_info, ec), end;
  for (; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".list" && list_names(it->path(), exe)) return true;
  return false;
}

}  // namespace wombi
