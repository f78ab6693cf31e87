#pragma once
// The four pet slots and the picks that fill them, kept in session.json.
#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/commands.h"

namespace wombi {

inline constexpr std::array<const char*, 4> SLOTS = {"a", "b", "c", "d"};

// The slot picks under one mutex. Held only while picks are read, changed and
// written; never while a window opens, an event goes out or the menu is rebuilt.
struct PetPicks {
  std::mutex mutex;
  std::string main = "cat_orange";             // slot a, always present
  std::map<std::string, std::string> others;   // "b".."d"; missing = empty slot
};

PetPicks& pet_picks();

bool is_slot(const std::string& slot);
// The window label of a slot: "a" is "pet", the others "pet" + letter.
std::string pet_label(const std::string& slot);
std::filesystem::path session_path(const Folders& folders);

// With the lock held: a slot's pick, or nothing for an empty slot.
std::optional<std::string> picks_get(const PetPicks& picks, const std::string& slot);
// With the lock held: PicksRecord {a, b, c, d}, null for empty slots.
nlohmann::ordered_json picks_record(const PetPicks& picks);
// With the lock held: writes session.json. A failure is written to standard
// error and answered (IO); the picks in memory stay as they are.
Status save_picks(const Folders& folders, const PetPicks& picks);

inline constexpr size_t kMaxPickBytes = 64;
// A pick the tray may set: "@line", or a character id ("a".."z", "0".."9",
// "_") of at most kMaxPickBytes.
bool valid_pick(std::string_view pick);

// Reads session.json into the picks (start-up).
void read_startup_picks(const Folders& folders);

// Percent-encodes a query value, so a pick can never rewrite the page address.
std::string url_component(const std::string& value);

// Opens a slot's window, or tells the open one its new character.
void open_pet_window(App& app, const std::string& slot, const std::string& pick);
// Empties slot b, c or d: its pick is dropped, session.json written, its
// window closed and the tray menu rebuilt. Slot a is never emptied.
Status empty_slot(App& app, const std::string& slot);

Answer cmd_startup_picks(App& app, const Call& call);

}  // namespace wombi
