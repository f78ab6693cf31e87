/*
 * Compares the service's character list with what is installed and reports the ids worth updating.
 * The list comes from service_characters; pending_from_list then looks each record up among the
 * local pets, first by revision and then by action names. Both name readers return an empty list
 * for anything they cannot read, and the comparison takes empty as "unknown", never as "everything
 * is missing".
 */
#include "store/updates.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "characters/characters.h"
#include "settings/locale.h"
#include "shell/files.h"
#include "shell/json_depth.h"
#include "vault/client.h"

namespace wombi {

namespace {

// `rev` when it is an integer within the signed 64-bit range, else 0.
int64_t service_rev(const ojson& record) {
  auto it = record.find("rev");
  if (it == record.end() || !it->is_number_integer()) return 0;
  if (it->is_number_unsigned()) {
    // Above INT64_MAX the cast would turn negative; such a revision counts as 0 instead.
    auto u = it->get<uint64_t>();
    return u > static_cast<uint64_t>(INT64_MAX) ? 0 : static_cast<int64_t>(u);
  }
  return it->get<int64_t>();
}

}  // namespace

Answer service_characters(App& app) { return vault_get(app, "/api/v1/characters", ui_language()); }

std::vector<std::string> installed_action_names(const Folders& folders, const std::string& id) {
  auto dir = installed_dir(folders, id);
  if (!dir) return {};
  auto text = read_file(*dir / "manifest.json");
  // Nesting is checked on the raw text, before a parsed tree exists. The parse below does not
  // throw: bad JSON gives a discarded value, which fails the is_object test.
  if (!text || json_nests_deeper_than(*text)) return {};
  json manifest = json::parse(*text, nullptr, false);
  if (!manifest.is_object() || !manifest.contains("actions") || !manifest["actions"].is_object()) return {};
  std::vector<std::string> names;
  for (const auto& [name, action] : manifest["actions"].items()) {
    (void)action;
    names.push_back(name);  // json objects keep their keys sorted
  }
  return names;
}

std::vector<std::string> service_action_names(const ojson& record) {
  std::vector<std::string> names;
  auto actions = record.is_object() ? record.find("actions") : record.end();
  if (!record.is_object() || actions == record.end() || !actions->is_object()) return names;
  for (const char* member : {"base", "extra"}) {
    auto list = actions->find(member);
    if (list == actions->end() || !list->is_array()) continue;
    for (const auto& e : *list) {
      if (e.is_string()) names.push_back(e.get<std::string>());
    }
  }
  return names;
}

std::vector<std::string> pending_from_list(const Folders& folders, const ojson& list) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  const auto local = list_pets(folders);
  for (const auto& record : list) {
    if (!record.is_object()) continue;
    auto cid = record.find("character_id");
    if (cid == record.end() || !cid->is_string()) continue;
    const std::string id = cid->get<std::string>();
    auto entry = std::find_if(local.begin(), local.end(), [&](const PetEntry& e) { return e.id == id; });
    if (entry == local.end()) continue;
    // Local revision 3 against an offered 5 is pending at once. A missing or unusable offered
    // revision reads as 0, so it does not outrank a local revision of 0 or more.
    if (entry->rev < service_rev(record)) {
      out.push_back(id);
      continue;
    }
    // A built-in that no downloaded folder provides is compared by revision only.
    if (!entry->downloaded) continue;
    auto offered = service_action_names(record);
    if (offered.empty()) continue;
    auto have = installed_action_names(folders, id);
    if (have.empty()) continue;
    // One absent name is enough: offered "idle" and "wave" with only "idle" installed makes the id
    // pending. Extra local actions do not matter.
    bool missing = std::any_of(offered.begin(), offered.end(), [&](const std::string& name) {
      return std::find(have.begin(), have.end(), name) == have.end();
    });
    if (missing) out.push_back(id);
  }
  return out;
}

Answer cmd_pending_updates(App& app, const Call&) {
  std::vector<std::string> ids;
  // A failed request leaves ids empty, so the page gets an empty array instead of an error.
  if (auto list = service_characters(app)) ids = pending_from_list(app.folders(), *list);
  ojson out = ojson::object();
  out["characters"] = ids;
  return out;
}

Answer cmd_vault_list_characters(App& app, const Call&) { return service_characters(app); }

}  // namespace wombi
