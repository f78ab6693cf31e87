#pragma once
#include <map>
#include <mutex>
#include <string>

#include "shell/app.h"

namespace wombi {

// The slot picks: one character for slot a, companions for b to d.
struct PetPicks {
  std::mutex mutex;
  std::string a = "cat_orange";
  std::map<std::string, std::string> companions;
};

PetPicks& pet_picks();

// The window label of a slot: "a" is "pet", the others "pet" + letter.
std::string pet_label(const std::string& slot);

// Reads session.json into the picks (start-up).
void read_startup_picks(const Folders& folders);

// Opens a slot's window, or tells the open one its new character.
Status open_pet_window(App& app, const std::string& slot, const std::string& pick);

}  // namespace wombi
