/*
 * Puts an icon in the desktop panel through the AppIndicator library and turns the host's menu
 * model into GTK widgets. create() must succeed before set_menu() or set_icon(), which otherwise
 * return a Failure. A click travels from a menu item's "activate" signal to the callback given to
 * create(), carrying the item's id.
 */
#include "platform/linux/gtk_tray.h"

#include <gio/gio.h>
#include <libayatana-appindicator/app-indicator.h>

#include <iostream>

namespace wombi::platform {

GtkTray::~GtkTray() {
  if (indicator_) g_object_unref(indicator_);
}

namespace {

// The icon reaches the panel only through a StatusNotifier watcher on the
// session bus; without one the program would have no icon and no visible way
// to quit, so it says so once, as it does about a missing compositor.
bool status_notifier_host_present() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // Having no session bus counts as having no host, and so does a failed call or one unanswered
  // after 2000 ms: owned then keeps its FALSE.
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return owned;
}

}  // namespace

// Calls itself for submenus, so the nesting follows the model's. Separators and submenu parents
// get no handler; only plain and check items report a choice.
GtkWidget* GtkTray::build(const std::vector<MenuItem>& items) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& it : items) {
    GtkWidget* w = nullptr;
    switch (it.kind) {
      case MenuItem::Kind::Separator: w = gtk_separator_menu_item_new(); break;
      case MenuItem::Kind::Check:
        w = gtk_check_menu_item_new_with_label(it.label.c_str());
        // Set before the handler is connected below: changing the tick emits "activate", which
        // would otherwise look like a user's choice.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), it.checked);
        break;
      case MenuItem::Kind::Submenu:
        w = gtk_menu_item_new_with_label(it.label.c_str());
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), build(it.children));
        break;
      case MenuItem::Kind::Item: w = gtk_menu_item_new_with_label(it.label.c_str()); break;
    }
    gtk_widget_set_sensitive(w, it.enabled);
    if (it.kind == MenuItem::Kind::Item || it.kind == MenuItem::Kind::Check) {
      // The handler outlives this loop and the caller's items, so it gets its own copy of the id,
      // deleted when the signal's closure is destroyed.
      auto* id = new std::string(it.id);
      g_object_set_data(G_OBJECT(w), "wombi-tray", this);
      g_signal_connect_data(w, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer p) {
                              auto* self = static_cast<GtkTray*>(g_object_get_data(G_OBJECT(mi), "wombi-tray"));
                              if (self && !self->building_ && self->on_select_) self->on_select_(*static_cast<std::string*>(p));
                            }),
                            id, [](gpointer p, GClosure*) { delete static_cast<std::string*>(p); }, GConnectFlags(0));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
  }
  gtk_widget_show_all(menu);
  return menu;
}

Status GtkTray::create(const std::string& id, const std::string& icon_dir, const std::string& icon_name,
                       const std::string& tooltip,
                       const std::vector<MenuItem>& menu, std::function<void(const std::string&)> on_select) {
  on_select_ = std::move(on_select);
  indicator_ = app_indicator_new(id.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator_) return Failure{"cannot create the tray icon"};
  if (!icon_dir.empty()) app_indicator_set_icon_theme_path(indicator_, icon_dir.c_str());
  app_indicator_set_title(indicator_, tooltip.c_str());
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  // A missing host only prints the warning; the indicator stays and create() still goes on to set
  // the menu.
  if (!status_notifier_host_present()) {
    std::cerr << "wombi: the session has no tray host (StatusNotifier watcher); the tray icon and its menu, "
                 "with Quit, will not show\n";
  }
  return set_menu(menu);
}

// Replaces the whole menu: the model is built anew each time, not compared with the menu shown
// before.
Status GtkTray::set_menu(const std::vector<MenuItem>& menu) {
  if (!indicator_) return Failure{"no tray icon"};
  building_ = true;
  GtkWidget* m = build(menu);
  building_ = false;
  app_indicator_set_menu(indicator_, GTK_MENU(m));
  menu_ = m;
  return {};
}

Status GtkTray::set_icon(const std::string& icon_name) {
  if (!indicator_) return Failure{"no tray icon"};
  app_indicator_set_icon_full(indicator_, icon_name.c_str(), "Perchling");
  return {};
}

}  // namespace wombi::platform
