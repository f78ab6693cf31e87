#include "store/install.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "characters/characters.h"
#include "net/http.h"
#include "settings/locale.h"
#include "shell/args.h"
#include "shell/files.h"
#include "store/removed.h"
#include "store/store_common.h"
#include "vault/client.h"

namespace wombi {

namespace fs = std::filesystem;

namespace {

// A download that moves less than kDownloadMinBytes in this long is given up.
constexpr long kDownloadStallMs = 30000;
constexpr long kDownloadMinBytes = 32 * 1024;
std::atomic<long> g_stall_for_tests{0};

// No listed file is larger than this, nor all of them together than the
// second: an endless body stops long before the disk is full. The largest
// built-in character is some 3 MiB.
constexpr uint64_t kFileMaxBytes = 64u << 20;
constexpr uint64_t kCharacterMaxBytes = 256u << 20;

// Integers beyond this are not exact in the pages' numbers.
constexpr int64_t kExactIntegers = int64_t{1} << 53;

std::mutex g_hook_mutex;
std::function<void()> g_after_swap;

constexpr size_t kChunk = 64 * 1024;

bool starts_with(std::string_view s, std::string_view head) { return s.substr(0, head.size()) == head; }
bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::string errno_text(int err) { return std::strerror(err); }

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes) { EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()); }
  // Lower-case hexadecimal.
  std::string hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, md, &len);
    return hex_of(md, len);
  }

 private:
  EVP_MD_CTX* ctx_;
};

// One file of the ".part" folder, written in pieces as they arrive and hashed
// on the way; it takes its name only once it is whole and accepted.
class PartFile {
 public:
  PartFile(fs::path folder, std::string name) : folder_(std::move(folder)), name_(std::move(name)) {
    tmp_ = folder_ / temp_name_for(name_);
    fd_ = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ < 0) error_ = errno_text(errno);
  }
  ~PartFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(tmp_.c_str());
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  // False once a write has failed (error() says why).
  bool write(std::string_view bytes) {
    if (fd_ < 0) return false;
    hash_.update(bytes);
    size_ += bytes.size();
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = errno_text(errno);
        return false;
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  const std::string& error() const { return error_; }
  std::string digest() { return hash_.hex(); }
  uint64_t size() const { return size_; }

  // Flushes the bytes to disk and gives the file its name.
  Status commit() {
    if (fd_ < 0) return Failure{error_};
    int fd = fd_;
    fd_ = -1;
    if (::fsync(fd) != 0) {
      int err = errno;
      ::close(fd);
      return Failure{errno_text(err)};
    }
    if (::close(fd) != 0) return Failure{errno_text(errno)};
    if (::rename(tmp_.c_str(), (folder_ / name_).c_str()) != 0) return Failure{errno_text(errno)};
    committed_ = true;
    return {};
  }

 private:
  fs::path folder_;
  std::string name_;
  fs::path tmp_;
  int fd_ = -1;
  std::string error_;
  Sha256 hash_;
  uint64_t size_ = 0;
  bool committed_ = false;
};

Failure write_failure(const std::string& name, const std::string& why) {
  return fail("IO", "寫入 " + name + " 失敗：" + why);
}

// The installed copy of a file, when it is readable and still has the listed
// digest: copied into the ".part" folder. False when it cannot serve.
Result<bool> copy_if_intact(const fs::path& installed, const fs::path& part, const std::string& name,
                            const std::string& digest, uint64_t& left) {
  // A link is never followed out of the installed folder.
  int in = ::open((installed / name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return false;
  PartFile out(part, name);
  if (!out.error().empty()) {
    ::close(in);
    return write_failure(name, out.error());
  }
  std::vector<char> buf(kChunk);
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(in);
      return false;  // unreadable: download it instead
    }
    if (n == 0) break;
    if (!out.write(std::string_view(buf.data(), static_cast<size_t>(n)))) {
      ::close(in);
      return write_failure(name, out.error());
    }
  }
  ::close(in);
  if (out.digest() != digest || out.size() > left) return false;
  if (auto s = out.commit(); !s) return write_failure(name, s.error());
  left -= out.size();
  return true;
}

struct Download {
  App& app;
  net::Client& client;
  const std::string& id;
  int64_t rev;
  const fs::path& part;
  std::function<bool()> stopped;
  uint64_t left = kCharacterMaxBytes;  // what the rest of the files may take
};

// Downloads one listed file into the ".part" folder, checking its digest.
Status download_file(Download& d, const std::string& name, const std::string& digest) {
  auto token = require_session(d.app);
  if (!token) return token.failure();
  PartFile out(d.part, name);
  if (!out.error().empty()) return write_failure(name, out.error());

  net::Request req;
  req.method = "GET";
  req.url = vault_base_url() + "/api/v1/characters/" + d.id + "/assets/" + net::percent_encode(name) +
            "?rev=" + std::to_string(d.rev);
  req.headers = {{"Authorization", "Bearer " + *token}};
  long stall = g_stall_for_tests.load();
  req.stall_ms = stall > 0 ? stall : kDownloadStallMs;
  req.min_bytes = kDownloadMinBytes;
  req.timeout_ms = 0;  // a large file on a slow line takes as long as it takes
  req.max_body = std::min(kFileMaxBytes, d.left);
  req.should_stop = d.stopped;
  bool write_failed = false;
  req.sink = [&](long status, std::string_view bytes) {
    if (status != 200) return false;  // the status decides; the body is not kept
    if (!out.write(bytes)) {
      write_failed = true;
      return false;
    }
    return true;
  };

  auto reply = d.client.perform(req);
  if (!reply) return network_failure(reply.error());
  if (reply->status == 401) return fail("SESSION_EXPIRED", kSessionExpiredText);
  if (reply->status != 200) return fail("HTTP", "下載失敗（HTTP " + std::to_string(reply->status) + "）");
  if (write_failed) return write_failure(name, out.error());
  if (reply->body_error) return fail("NETWORK", "下載中斷：" + *reply->body_error);
  if (out.digest() != digest) {
    std::error_code ec;
    fs::remove_all(d.part, ec);
    return fail("CHECKSUM", name + " 下載內容校驗失敗（sha256 不符）");
  }
  if (auto s = out.commit(); !s) return write_failure(name, s.error());
  d.left -= out.size();
  return {};
}

// Makes a folder's entries (new names, removals) durable.
void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

std::string manifest_text(const json& manifest) { return manifest.dump(2); }

json progress(const std::string& id, const std::string* file, size_t done, size_t total, const char* phase) {
  json p = json::object();
  p["characterId"] = id;
  if (file) p["file"] = *file;
  p["done"] = done;
  p["total"] = total;
  p["phase"] = phase;
  return p;
}

// An integer `rev` the pages would not read exactly.
bool rev_beyond_exact(const ojson& manifest) {
  if (!manifest.is_object()) return false;
  auto it = manifest.find("rev");
  if (it == manifest.end() || !it->is_number_integer()) return false;
  if (it->is_number_unsigned()) return it->get<uint64_t>() > static_cast<uint64_t>(kExactIntegers);
  int64_t v = it->get<int64_t>();
  return v > kExactIntegers || v < -kExactIntegers;
}

Failure stopped_failure() { return fail("NETWORK", std::string("下載中斷：") + net::kAbortedReason); }

}  // namespace

bool check_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of("/\\:") != std::string_view::npos || name.find("..") != std::string_view::npos) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) return false;  // C0 controls, NUL, DEL
    // C1 controls, U+0080 to U+009F, are C2 80 to C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < name.size()) {
      auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  // The folder's own manifest files and their localised copies.
  if (starts_with(name, "manifest.") && ends_with(name, ".json")) return false;
  return true;
}

std::optional<int64_t> integer_rev(const ojson& manifest) {
  if (!manifest.is_object()) return std::nullopt;
  auto it = manifest.find("rev");
  if (it == manifest.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) {
    auto u = it->get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  return it->get<int64_t>();
}

int64_t manifest_rev(const ojson& manifest) { return integer_rev(manifest).value_or(1); }

Status swap_into_place(const fs::path& part, const fs::path& final) {
  struct stat st;
  if (::lstat(final.c_str(), &st) != 0) {
    if (::rename(part.c_str(), final.c_str()) != 0) return Failure{errno_text(errno)};
    return {};
  }
  if (::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, final.c_str(), RENAME_EXCHANGE) != 0) {
    int err = errno;
    if (err != EINVAL && err != ENOSYS) return Failure{errno_text(err)};
    // A file system without the exchange: the old copy steps aside first and
    // comes back when the new one cannot take its place.
    fs::path aside = final;
    aside += ".old.part";
    std::error_code ec;
    fs::remove_all(aside, ec);
    if (::rename(final.c_str(), aside.c_str()) != 0) return Failure{errno_text(errno)};
    if (::rename(part.c_str(), final.c_str()) != 0) {
      int why = errno;
      (void)::rename(aside.c_str(), final.c_str());
      return Failure{errno_text(why)};
    }
    if (::rename(aside.c_str(), part.c_str()) != 0) fs::remove_all(aside, ec);
  }
  {
    std::lock_guard lk(g_hook_mutex);
    if (g_after_swap) g_after_swap();
  }
  // `part` now holds the old copy; a failure here leaves it for the sweep.
  std::error_code ec;
  fs::remove_all(part, ec);
  return {};
}

Answer install_character(App& app, const std::string& character_id, bool redownload) {
  auto checked = character_id_from(character_id);
  if (!checked) return fail("BAD_INPUT", kBadCharacterIdText);
  const std::string id = *checked;
  InstallGuard& guard = install_guard(id);
  const uint64_t deletions = guard.deletions.load();
  // A deletion of the id, or quitting, stops the install.
  std::function<bool()> stopped = [&guard, deletions] {
    return net::transfers_aborted() || guard.deletions.load() != deletions;
  };

  // Steps that touch nothing on disk.
  const std::string lang = ui_language();
  const std::string path = "/api/v1/characters/" + id + "/manifest";
  Answer fetched_manifest = vault_get(app, path, lang, kManifestMaxBytes);
  if (!fetched_manifest) return fetched_manifest.failure();
  const int64_t rev = manifest_rev(*fetched_manifest);
  if (rev_beyond_exact(*fetched_manifest)) return fail("BAD_DATA", "manifest 的 rev 超出 ±2^53");
  const json manifest = json::parse(fetched_manifest->dump());  // the host's files keep keys sorted
  if (manifest_too_wide(manifest)) return fail("BAD_DATA", "manifest 的動作或檔案過多");
  const auto files = manifest_files(manifest);
  if (files.empty()) return fail("BAD_DATA", "manifest 沒有任何動作檔");
  for (const auto& [name, digest] : files) {
    (void)digest;
    if (!check_file_name(name)) return fail("BAD_DATA", "manifest 的檔名不合法：" + json(name).dump());
  }
  std::vector<std::pair<std::string, json>> copies = {{lang, manifest}};
  for (const char* other : {"zh-Hant", "en"}) {
    if (other == lang) continue;
    Answer reply = vault_get(app, path, other, kManifestMaxBytes);
    if (reply && reply->is_object() && integer_rev(*reply) == std::optional<int64_t>(rev)) {
      copies.emplace_back(other, json::parse(reply->dump()));
    }
  }

  auto chars = characters_dir(app.folders());
  if (!chars) return chars.failure();
  // A second install of the id waits here until the first has finished.
  std::unique_lock running(guard.running);
  if (stopped()) return stopped_failure();
  const std::string final_name = id + "@" + std::to_string(rev);
  const fs::path final = *chars / final_name;
  const fs::path part = *chars / (final_name + ".part");
  std::error_code ec;
  fs::remove_all(part, ec);
  ec.clear();
  fs::create_directories(part, ec);
  if (ec) return fail("IO", "建立下載目錄失敗：" + ec.message());

  net::Client client;
  Download d{app, client, id, rev, part, stopped};
  size_t fetched = 0;
  const size_t n = files.size();
  for (size_t i = 0; i < n; ++i) {
    const auto& [name, digest] = files[i];
    app.emit_all("vault-progress", progress(id, &name, i, n, "downloading"));
    if (stopped()) return stopped_failure();
    if (!redownload) {
      auto copied = copy_if_intact(final, part, name, digest, d.left);
      if (!copied) return copied.failure();
      if (*copied) continue;
    }
    if (auto s = download_file(d, name, digest); !s) return s.failure();
    ++fetched;
  }

  for (const auto& [language, copy] : copies) {
    const std::string file = "manifest." + language + ".json";
    auto s = write_file_atomic_via(part / file, manifest_text(copy), part / temp_name_for(file));
    if (!s) return fail("IO", "寫入 manifest 失敗：" + s.error());
  }
  if (auto s = write_file_atomic_via(part / "manifest.json", manifest_text(manifest), part / temp_name_for("manifest.json"));
      !s) {
    return fail("IO", "寫入 manifest 失敗：" + s.error());
  }
  sync_folder(part);

  if (stopped()) return stopped_failure();
  if (auto s = swap_into_place(part, final); !s) return fail("IO", "完成安裝失敗：" + s.error());
  // Every other revision of the id, and any stale ".part" folder, goes.
  ec.clear();
  for (const auto& entry : entries_of_id(*chars, id, ec)) {
    if (entry.filename() == final_name) continue;
    std::error_code rm;
    fs::remove_all(entry, rm);
  }
  sync_folder(*chars);
  unremove_character(app.folders(), id);
  running.unlock();

  app.emit_all("vault-progress", progress(id, nullptr, n, n, "done"));
  announce_characters_changed(app);
  ojson out = ojson::object();
  out["characterId"] = id;
  out["rev"] = rev;
  out["files"] = n;
  out["fetched"] = fetched;
  return out;
}

Answer cmd_vault_download_character(App& app, const Call& call) {
  auto id = arg<std::string>(call, "characterId");
  if (!id) return id.failure();
  auto redownload = opt_arg<bool>(call, "redownload");
  if (!redownload) return redownload.failure();
  return install_character(app, *id, redownload->value_or(false));
}

void set_download_stall_ms_for_tests(long ms) { g_stall_for_tests = ms; }

void set_after_swap_hook_for_tests(std::function<void()> hook) {
  std::lock_guard lk(g_hook_mutex);
  g_after_swap = std::move(hook);
}

}  // namespace wombi
