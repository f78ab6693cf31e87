#pragma once
// What the tray menu is built from: the settings, the characters on this
// machine, the legacy still-image characters, their labels and the host texts.
#include <vector>

#include "shell/app.h"
#include "slots/tray_menu.h"

namespace wombi {

struct TraySources {
  json settings;  // null when unreadable
  std::vector<PetChoice> library;
  std::vector<PetChoice> legacy;
  LabelFn label;
  TextFn tr;
};

TraySources tray_sources(App& app);

}  // namespace wombi
