/*
 * Declares the Linux tray item, which keeps one indicator and the callback that menu choices are
 * reported to.
 */
#pragma once
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/tray.h"

// Declared here so that files including this header need not include the AppIndicator library's
// own.
typedef struct _AppIndicator AppIndicator;

namespace wombi::platform {

// The StatusNotifier tray item with a GTK menu built from the host's model.
class GtkTray final : public Tray {
 public:
  ~GtkTray() override;
  Status create(const std::string& id, const std::string& icon_dir, const std::string& icon_name,
                const std::string& tooltip,
                const std::vector<MenuItem>& menu, std::function<void(const std::string&)> on_select) override;
  Status set_menu(const std::vector<MenuItem>& menu) override;
  Status set_icon(const std::string& icon_name) override;

 private:
  GtkWidget* build(const std::vector<MenuItem>& items);
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::function<void(const std::string&)> on_select_;
  // True while set_menu() builds the widgets; an item activated during that time is not passed to
  // on_select_.
  bool building_ = false;
};

}  // namespace wombi::platform
