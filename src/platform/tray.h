#pragma once
// The tray icon with a menu model the host builds as plain data.
#include <functional>
#include <string>
#include <vector>

#include "shell/result.h"

namespace wombi::platform {

struct MenuItem {
  enum class Kind { Item, Check, Separator, Submenu };
  Kind kind = Kind::Item;
  std::string id;  // handed to the tray handler when chosen
  std::string label;
  bool checked = false;
  bool enabled = true;
  std::vector<MenuItem> children;  // for Submenu
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Creates the icon; `on_select` gets the chosen item's id (main loop).
  // `icon_dir` holds the images named by `icon_name` and set_icon (PNG files).
  virtual Status create(const std::string& id, const std::string& icon_dir, const std::string& icon_name,
                        const std::string& tooltip,
                        const std::vector<MenuItem>& menu, std::function<void(const std::string&)> on_select) = 0;
  virtual Status set_menu(const std::vector<MenuItem>& menu) = 0;
  virtual Status set_icon(const std::string& icon_name) = 0;
};

}  // namespace wombi::platform
