#include "shell/executable.h"

#include <string>
#include <system_error>

namespace wombi {

std::filesystem::path current_exe() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  // The kernel marks a file that is no longer at its path.
  std::string text = p.string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (text.size() > kDeleted.size() && text.compare(text.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
    return text.substr(0, text.size() - kDeleted.size());
  return p;
}

}  // namespace wombi
