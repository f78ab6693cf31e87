/*
 * Deletes installed characters and keeps the list of ids the user has renounced, a JSON array in
 * the roaming folder. Deletion and installation meet at the id's install guard: a deletion raises
 * a counter that tells a running install to stop, then waits for its lock before removing folders.
 * An id joins the list only when the deletion asks for it, and a finished install takes it off
 * again.
 */
#include "store/removed.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <system_error>

#include "characters/characters.h"
#include "shell/args.h"
#include "shell/files.h"
#include "shell/json_depth.h"
#include "store/store_common.h"

namespace wombi {

namespace fs = std::filesystem;

namespace {

// The list is read, changed and written whole by deletions (main loop) and
// by installs (workers): one change at a time.
std::mutex g_removed_mutex;

constexpr const char* kRemovedFile = "removed-characters.json";

// The ids of a file that holds a JSON array of texts, else nothing.
std::optional<std::vector<std::string>> parse_removed(const std::string& text) {
  // A leading byte order mark is rejected explicitly because json::parse would skip it.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0 || json_nests_deeper_than(text)) return std::nullopt;
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return std::nullopt;
  std::vector<std::string> ids;
  for (const auto& e : doc) {
    // One element that isn't text rejects the whole list: ["a", 3] gives nothing, not "a".
    if (!e.is_string()) return std::nullopt;
    ids.push_back(e.get<std::string>());
  }
  return ids;
}

void add_removed(const Folders& folders, const std::string& id) {
  // Held across both load and save, or two changes at once could each write a list lacking the
  // other's id. load_removed and save_removed take no lock themselves, so calling them here can't
  // deadlock.
  std::lock_guard lk(g_removed_mutex);
  auto ids = load_removed(folders);
  if (std::find(ids.begin(), ids.end(), id) != ids.end()) return;
  ids.push_back(id);
  (void)save_removed(folders, ids);
}

}  // namespace

Result<fs::path> removed_path(const Folders& folders) {
  auto dir = roaming_dir(folders);
  if (!dir) return dir.failure();
  return *dir / kRemovedFile;
}

std::vector<std::string> load_removed(const Folders& folders) {
  auto path = removed_path(folders);
  if (!path) return {};
  auto text = read_file(*path);
  if (!text) return {};
  // A missing file and an unreadable one both read as an empty list; save_removed tells them
  // apart.
  return parse_removed(*text).value_or(std::vector<std::string>{});
}

Status save_removed(const Folders& folders, const std::vector<std::string>& ids) {
  auto path = removed_path(folders);
  if (!path) return path.failure();
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  // An unparsable file was loaded as empty, so saving would lose its content. With {"a":1} on
  // disk, adding "x" copies the old text aside and then writes ["x"]. A later unparsable file
  // replaces that copy.
  if (auto old = read_file(*path); old && !parse_removed(*old)) {
    fs::path aside = path->parent_path() / "removed-characters.unreadable.bak";
    (void)write_file_atomic(aside, *old);
  }
  json list = json::array();
  for (const auto& id : ids) list.push_back(id);
  auto s = write_file_atomic(*path, list.dump());
  if (!s) return fail("IO", "寫入已移除名單失敗：" + s.error());
  return {};
}

void unremove_character(const Folders& folders, const std::string& id) {
  std::lock_guard lk(g_removed_mutex);
  auto ids = load_removed(folders);
  // Returning early spares a write after each install of an id that was never removed.
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) return;
  std::erase(ids, id);
  (void)save_removed(folders, ids);
}

Answer delete_character(App& app, const std::string& character_id, bool renounce) {
  auto checked = character_id_from(character_id);
  if (!checked) return fail("BAD_INPUT", kBadCharacterIdText);
  const std::string id = *checked;
  for (const auto& b : builtin_characters()) {
    if (id == b.id) return fail("NOT_ALLOWED", "內建角色不可刪除");
  }
  auto chars = characters_dir(app.folders());
  if (!chars) return chars.failure();

  std::optional<Failure> left_behind;
  {
    // A running install of the id stops at its next check and lets go.
    InstallGuard& guard = install_guard(id);
    // The counter must rise before the lock is requested. An install that noted 4 at its start
    // sees 5 at its next check and gives up; in the other order, this call would wait for the
    // whole install to finish.
    guard.deletions.fetch_add(1);
    std::lock_guard running(guard.running);
    std::error_code ec;
    auto entries = entries_of_id(*chars, id, ec);
    // A missing characters folder means nothing is installed, which counts as success.
    if (ec && ec != std::errc::no_such_file_or_directory) {
      left_behind = fail("IO", "讀取 " + chars->string() + " 失敗：" + ec.message());
    }
    for (const auto& entry : entries) {
      std::error_code rm;
      fs::remove_all(entry, rm);
      std::error_code gone;
      // The entry is looked up again after removal, and only its absence counts as deleted. The
      // first failure is kept for the answer while the loop goes on with the remaining folders.
      if ((rm || fs::symlink_status(entry, gone).type() != fs::file_type::not_found) && !left_behind) {
        left_behind = fail("IO", "刪除 " + entry.filename().string() + " 失敗：" +
                                     (rm ? rm.message() : std::string("still there")));
      }
    }
  }
  // Runs even when a folder was left behind, so the choice is recorded and the pages reload before
  // the failure is returned.
  if (renounce) add_removed(app.folders(), id);
  announce_characters_changed(app);
  if (left_behind) return *left_behind;
  return ojson(nullptr);
}

Answer cmd_vault_delete_character(App& app, const Call& call) {
  auto id = arg<std::string>(call, "characterId");
  if (!id) return id.failure();
  auto renounce = opt_arg<bool>(call, "renounce");
  if (!renounce) return renounce.failure();
  return delete_character(app, *id, renounce->value_or(false));
}

Answer cmd_vault_removed_characters(App& app, const Call&) {
  ojson out = ojson::array();
  for (const auto& id : load_removed(app.folders())) out.push_back(id);
  return out;
}

}  // namespace wombi
