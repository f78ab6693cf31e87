#include "update/install.h"

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "net/http.h"

extern char** environ;

namespace wombi {

namespace fs = std::filesystem;

namespace {

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The program is some 80 MB; a package past this is not one, and stops
// before it fills the executable's file system.
constexpr uint64_t kPackageMaxBytes = 512u << 20;
// A package that moves less than this in a stall window is given up.
constexpr long kPackageMinBytes = 32 * 1024;
// A release behind a download network may be redirected a few times.
constexpr int kMaxRedirects = 5;

// "wombi" -> ".wombi.update-": the package's temporary files beside the program.
std::string package_prefix(const fs::path& exe) { return "." + exe.filename().string() + ".update-"; }

bool is_redirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// The first bytes of the ELF header: identification, type and machine.
constexpr size_t kElfHead = 20;

uint16_t half(std::string_view head, size_t at, bool little) {
  auto a = static_cast<unsigned char>(head[at]), b = static_cast<unsigned char>(head[at + 1]);
  return little ? static_cast<uint16_t>(a | (b << 8)) : static_cast<uint16_t>((a << 8) | b);
}

std::string own_elf_head() {
  std::string head(kElfHead, '\0');
  int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  ssize_t n = ::pread(fd, head.data(), head.size(), 0);
  ::close(fd);
  if (n != static_cast<ssize_t>(head.size())) return {};
  return head;
}

// A private file beside the target, removed unless it was renamed into place.
class TempFile {
 public:
  explicit TempFile(const fs::path& target) {
    std::string name = (target.parent_path() / (package_prefix(target) + "XXXXXX")).string();
    // mkostemp creates it with O_EXCL and mode 0600: no one else can open or replace it.
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) error_ = errno_text("cannot create a file beside the program");
    else path_ = name;
  }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }

  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error_ = errno_text("cannot write the package");
        return false;
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Renamed over the target: it is no longer ours to remove.
  void committed() { path_.clear(); }

 private:
  int fd_ = -1;
  std::string path_;
  std::string error_;
};

// The file's bytes, mapped read-only for the checks.
class Mapped {
 public:
  explicit Mapped(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    size_ = static_cast<size_t>(st.st_size);
    ok_ = true;
    if (size_ == 0) return;
    void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
      ok_ = false;
      return;
    }
    data_ = p;
  }
  ~Mapped() {
    if (data_) ::munmap(data_, size_);
  }
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;
  bool ok() const { return ok_; }
  std::string_view bytes() const { return data_ ? std::string_view(static_cast<const char*>(data_), size_) : std::string_view(); }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
  bool ok_ = false;
};

std::optional<uint64_t> content_length(const std::map<std::string, std::string>& headers) {
  auto it = headers.find("content-length");
  if (it == headers.end()) return std::nullopt;
  uint64_t v = 0;
  const std::string& s = it->second;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

std::optional<std::string> not_runnable_here(std::string_view bytes) {
  if (bytes.size() < kElfHead || bytes.substr(0, 4) != std::string_view("\x7f" "ELF", 4)) return "the package is not an ELF file";
  std::string own = own_elf_head();
  if (own.empty()) return "the program's own executable cannot be read";
  bool little = own[EI_DATA] == ELFDATA2LSB;
  if (bytes[EI_CLASS] != own[EI_CLASS] || bytes[EI_DATA] != own[EI_DATA] || half(bytes, 18, little) != half(own, 18, little))
    return "the package is an executable for another kind of machine";
  uint16_t type = half(bytes, 16, little);
  if (type != ET_EXEC && type != ET_DYN) return "the package is not an executable";
  return std::nullopt;
}

Status install_package(const Updater& updater, const Release& release, const fs::path& exe, const ProgressFn& progress) {
  if (exe.empty()) return Failure{"the program's own path is unknown"};
  if (auto why = insecure_address(release.url)) return Failure{*why};
  auto signature = decode_signature(release.signature);
  if (!signature) return signature.failure();

  TempFile out(exe);
  if (out.fd() < 0) return Failure{out.error()};

  net::Request req;
  req.method = "GET";
  req.headers = {{"Accept", "application/octet-stream"}};
  req.stall_ms = kUpdateStallMs;
  req.min_bytes = kPackageMinBytes;
  req.timeout_ms = 0;  // a large package on a slow line takes as long as it takes
  req.max_body = kPackageMaxBytes;
  std::optional<uint64_t> total;
  req.on_headers = [&](long, const std::map<std::string, std::string>& headers) { total = content_length(headers); };
  bool write_failed = false;
  req.sink = [&](long status, std::string_view bytes) {
    if (status < 200 || status > 299) return false;  // the status decides; the body is not kept
    if (!out.write(bytes)) {
      write_failed = true;
      return false;
    }
    if (progress) progress(bytes.size(), total);
    return true;
  };
  // The package is checked by its signature, so it may come from where the
  // release's address redirects, over https (or to loopback) and a few hops.
  std::string url = release.url;
  Result<net::Response> reply = Failure{""};
  for (int hops = 0;; ++hops) {
    req.url = url;
    reply = net::perform(req);
    if (!reply || !is_redirect(reply->status) || !reply->redirect_url) break;
    if (hops == kMaxRedirects) return Failure{"more than " + std::to_string(kMaxRedirects) + " redirects"};
    url = *reply->redirect_url;
    if (auto why = insecure_address(url)) return Failure{*why};
  }
  if (!reply) return reply.failure();
  if (reply->status < 200 || reply->status > 299)
    return Failure{"Download request failed with status: " + std::to_string(reply->status)};
  if (write_failed) return Failure{out.error()};
  if (reply->body_error) return Failure{*reply->body_error};

  if (::fsync(out.fd()) != 0) return Failure{errno_text("cannot flush the package")};
  {
    Mapped bytes(out.fd());
    if (!bytes.ok()) return Failure{errno_text("cannot read the package back")};
    if (auto s = verify_minisign(updater.key, *signature, bytes.bytes()); !s) return s;
    if (auto why = not_runnable_here(bytes.bytes())) return Failure{*why};
  }
  struct stat st {};
  mode_t mode = ::stat(exe.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0755;
  if (::fchmod(out.fd(), mode | S_IRUSR | S_IXUSR) != 0) return Failure{errno_text("cannot make the package executable")};
  if (::rename(out.path().c_str(), exe.c_str()) != 0) return Failure{errno_text("cannot put the package in place")};
  out.committed();
  sync_folder(exe.parent_path());
  return {};
}

void remove_leftover_packages(const fs::path& exe) {
  if (exe.empty()) return;
  const std::string prefix = package_prefix(exe);
  std::error_code ec;
  for (fs::directory_iterator it(exe.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // mkostemp's six characters after the prefix; only plain files.
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    std::error_code kind;
    if (!fs::is_regular_file(fs::symlink_status(it->path(), kind))) continue;
    ::unlink(it->path().c_str());
  }
}

bool wait_for_new_copy(int pid, const std::function<bool()>& holds_name, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (holds_name()) return true;
    int status = 0;
    pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid || (ended < 0 && errno == ECHILD)) return holds_name();
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

Result<int> start_detached(const fs::path& exe) {
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return Failure{"cannot start the new version"};
  // Worker threads block every signal; the new copy must not inherit that,
  // nor signals this process ignores.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string path = exe.string();
  char* argv[] = {path.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Failure{std::string("cannot start the new version: ") + std::strerror(rc)};
  return static_cast<int>(pid);
}

}  // namespace wombi
