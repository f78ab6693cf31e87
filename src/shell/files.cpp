/*
 * Reads whole files into memory, and replaces files by filling a temporary one, syncing it and
 * renaming it over the target. Failures come back as values, and until the rename succeeds the
 * target keeps its old content.
 */
#include "shell/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace wombi {

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, std::string_view tmp_suffix) {
  std::filesystem::path tmp = path;
  tmp += std::string(tmp_suffix);
  return write_file_atomic_via(path, bytes, tmp);
}

Status write_file_atomic_via(const std::filesystem::path& path, std::string_view bytes, const std::filesystem::path& tmp) {
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Failure{std::strerror(errno)};
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    // May take fewer bytes than asked, so the loop advances by the count taken.
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Copied first, because close and unlink may change errno.
      std::string why = std::strerror(errno);
      ::close(fd);
      ::unlink(tmp.c_str());
      return Failure{why};
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    std::string why = std::strerror(errno);
    ::unlink(tmp.c_str());
    return Failure{why};
  }
  // Comes after the sync, so that the final name never points at data not yet flushed.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    std::string why = std::strerror(errno);
    ::unlink(tmp.c_str());
    return Failure{why};
  }
  return {};
}

}  // namespace wombi
