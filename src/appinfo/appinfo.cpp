/*
 * Answers questions about the program as JSON. Three answers are fixed values; the disk usage is
 * measured anew at each call by walking the local folder.
 */
#include "appinfo/appinfo.h"

#include <sys/stat.h>

#include <system_error>
#include <vector>

#include "shell/product.h"

namespace wombi {

namespace fs = std::filesystem;

uint64_t dir_size(const fs::path& folder) {
  uint64_t total = 0;
  // Folders still to list; a loop, not recursion, so deep trees cost no stack.
  std::vector<fs::path> pending{folder};
  while (!pending.empty()) {
    fs::path dir = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    // An error ends the listing of this folder only; what was already added stays in the total.
    for (; !ec && it != end; it.increment(ec)) {
      struct stat st {};
      // lstat describes a link itself, so a link to a folder is never queued and cannot lead the
      // walk in circles.
      if (::lstat(it->path().c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) pending.push_back(it->path());
      else total += static_cast<uint64_t>(st.st_size);
    }
  }
  return total;
}

Answer cmd_app_version(App&, const Call&) { return ojson(kAppVersion); }

Answer cmd_app_edition(App&, const Call&) { return ojson("internal"); }

Answer cmd_self_update_enabled(App&, const Call&) { return ojson(true); }

Answer cmd_cache_usage(App& app, const Call&) {
  const auto& local = app.folders().local;
  return ojson(local.empty() ? uint64_t{0} : dir_size(local));
}

}  // namespace wombi
