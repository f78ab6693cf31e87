/*
 * Answers a request for a character's display poses with its manifest and the files themselves as
 * data addresses. The command fetches the manifest first; if that fails, it falls back to whatever
 * the cache folder holds. Otherwise it checks the manifest whole, takes the id's folder lock,
 * downloads the files whose cached bytes don't match their digest, and writes the manifest last.
 * Online and offline answers are both built by read_display_cache from disk, so they have the same
 * shape.
 */
#include "store/display.h"

#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "characters/characters.h"
#include "net/http.h"
#include "settings/locale.h"
#include "shell/args.h"
#include "shell/files.h"
#include "shell/folders.h"
#include "shell/json_depth.h"
#include "store/install.h"
#include "store/store_common.h"
#include "vault/client.h"

namespace wombi {

namespace fs = std::filesystem;

namespace {

// A display set is a handful of poses: each file is held in memory and
// answered as a data address, so the set is bounded in count and size.
constexpr size_t kDisplayMaxEntries = 32;
// 8u << 20 is 8,388,608 bytes for one file, so a full set of 32 entries downloads at most 256 MiB.
constexpr uint64_t kPreviewMaxBytes = 8u << 20;

// A regular file of the folder (a link is not followed out of it).
std::optional<std::string> read_cached(const fs::path& dir, const std::string& name) {
  std::error_code ec;
  // symlink_status describes the link itself, so a link is treated like a missing file, as is a
  // folder or an entry whose status can't be read.
  auto st = fs::symlink_status(dir / name, ec);
  if (ec || st.type() != fs::file_type::regular) return std::nullopt;
  return read_file(dir / name);
}

// Calls for one id write one folder: they take turns, so two windows asking
// for the same visitor never interleave their writes.
std::mutex& folder_lock(const std::string& id) {
  static std::mutex mu;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  // This lock covers only the map lookup, so different ids don't wait for each other's downloads.
  // Entries are never erased, which keeps the returned reference valid after the lock is released.
  std::lock_guard lk(mu);
  auto& slot = locks[id];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

Failure bad_name(const std::string& name) {
  return fail("BAD_DATA", "展示 manifest 的檔名不合法：" + json(name).dump());
}

// The display manifest, no identity sent.
Answer fetch_display_manifest(const std::string& id) {
  net::Request req;
  req.method = "GET";
  req.url = vault_base_url() + "/api/v1/characters/" + id + "/display-manifest";
  req.headers = {{"Accept-Language", ui_language()}};
  req.max_body = kManifestMaxBytes;
  auto reply = net::perform(req);
  if (!reply) return network_failure(reply.error());
  return read_envelope(*reply);
}

// One preview file, checked against its digest and stored under its name.
Status fetch_preview(net::Client& client, const std::string& id, const DisplayEntry& e, const fs::path& dir) {
  net::Request req;
  req.method = "GET";
  req.url = vault_base_url() + "/api/v1/characters/" + id + "/preview/" + net::percent_encode(e.file);
  req.max_body = kPreviewMaxBytes;
  auto reply = client.perform(req);
  if (!reply) return network_failure(reply.error());
  if (reply->status != 200) return fail("HTTP", "下載失敗（HTTP " + std::to_string(reply->status) + "）");
  if (reply->body_error) return fail("NETWORK", "下載中斷：" + *reply->body_error);
  // The digest is compared before anything is written, so a damaged download leaves an earlier
  // cached copy as it was.
  if (sha256_hex(reply->body) != e.sha256) return fail("CHECKSUM", e.file + " 展示檔校驗失敗（sha256 不符）");
  if (auto s = write_file_atomic_via(dir / e.file, reply->body, dir / temp_name_for(e.file)); !s) {
    return fail("IO", "寫入 " + e.file + " 失敗：" + s.error());
  }
  return {};
}

}  // namespace

std::vector<DisplayEntry> display_entries(const json& manifest) {
  std::vector<DisplayEntry> out;
  if (!manifest.is_object()) return out;
  auto actions = manifest.find("actions");
  if (actions == manifest.end() || !actions->is_object()) return out;
  for (const auto& [name, action] : actions->items()) {  // json keeps keys sorted
    if (!action.is_object()) continue;
    auto file = action.find("file");
    auto digest = action.find("sha256");
    // An incomplete action is skipped without an error: of an "idle" with both texts and a "wave"
    // with only a file, just "idle" is returned. Two actions may name the same file; both are
    // kept.
    if (file == action.end() || digest == action.end() || !file->is_string() || !digest->is_string()) continue;
    out.push_back({name, file->get<std::string>(), digest->get<std::string>()});
  }
  return out;
}

Answer read_display_cache(const fs::path& dir) {
  auto text = read_cached(dir, "manifest.json");
  if (!text || json_nests_deeper_than(*text)) return fail("NOT_FOUND", "展示快取不存在");
  json manifest = json::parse(*text, nullptr, false);
  if (manifest.is_discarded()) return fail("NOT_FOUND", "展示快取不存在");
  json files = json::object();
  for (const auto& e : display_entries(manifest)) {
    // The names are checked again here because this manifest comes from disk, and each name is
    // about to be joined to the folder.
    if (!check_file_name(e.file)) return bad_name(e.file);
    auto bytes = read_cached(dir, e.file);
    if (!bytes) return Failure{"展示快取缺檔 " + e.file};
    files[e.file] = data_url(e.file, *bytes);
  }
  ojson out = ojson::object();
  out["manifest"] = manifest;
  out["files"] = files;
  return out;
}

Answer cmd_vault_display_character(App& app, const Call& call) {
  auto arg_id = arg<std::string>(call, "id");
  if (!arg_id) return arg_id.failure();
  auto checked = character_id_from(*arg_id);
  if (!checked) return fail("BAD_INPUT", kBadCharacterIdText);
  const std::string id = *checked;
  auto local = cache_dir(app.folders());
  if (!local) return local.failure();
  const fs::path dir = *local / "display" / id;

  Answer fetched = fetch_display_manifest(id);
  if (!fetched) {
    // Offline or refused: what worked once keeps working.
    Answer cached = read_display_cache(dir);
    // When the cache can't answer either, the caller gets the reason the fetch failed, not the
    // cache's NOT_FOUND.
    return cached ? cached : fetched;
  }
  const json manifest = json::parse(fetched->dump());  // the cache keeps keys sorted
  const auto entries = display_entries(manifest);
  // These checks come before the folder is created or any file is written, so a rejected manifest
  // leaves the existing cache untouched.
  if (entries.empty()) return fail("BAD_DATA", "此角色沒有展示用動作");
  if (entries.size() > kDisplayMaxEntries || manifest_too_wide(manifest))
    return fail("BAD_DATA", "展示 manifest 的動作過多");
  for (const auto& e : entries) {
    if (!check_file_name(e.file)) return bad_name(e.file);
  }

  // Taken after the manifest fetch and held through the final read, so the answer can't mix in
  // another call's writes for this id.
  std::lock_guard turn(folder_lock(id));
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("IO", "建立展示快取目錄失敗：" + ec.message());
  net::Client client;
  for (const auto& e : entries) {
    auto have = read_cached(dir, e.file);
    // Only missing or changed files are downloaded. A retry after a failure halfway therefore
    // keeps the files that already match.
    if (have && sha256_hex(*have) == e.sha256) continue;
    if (auto s = fetch_preview(client, id, e, dir); !s) return s.failure();
  }
  // Written after the files it lists: if a download fails, the function has already returned and
  // the previous manifest stays in place.
  if (auto s = write_file_atomic_via(dir / "manifest.json", manifest.dump(2), dir / temp_name_for("manifest.json")); !s) {
    return fail("IO", "寫入展示 manifest 失敗：" + s.error());
  }
  return read_display_cache(dir);
}

}  // namespace wombi
