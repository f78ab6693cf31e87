// The single-instance name on the session bus: given up for a new copy
// that an update starts, taken back when that copy does not run.
#include <gio/gio.h>

#include <string>

#include "platform/linux/gtk_shell.h"

namespace wombi::platform {

namespace {

// One call to the bus daemon about the application's name: its reply, or why there is none.
Result<GVariant*> call_bus_about_name(GApplication* g, const char* method, GVariant* (*args)(const char* id),
                                      const GVariantType* reply_type) {
  GDBusConnection* bus = g_application_get_dbus_connection(g);
  const char* id = g_application_get_application_id(g);
  if (!bus || !id) return Failure{"the application holds no name on the session bus"};
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                method, args(id), reply_type, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
  if (!reply) {
    std::string why = err ? err->message : std::string("the session bus did not answer ") + method;
    if (err) g_error_free(err);
    return Failure{why};
  }
  return reply;
}

GVariant* name_only(const char* id) { return g_variant_new("(s)", id); }
// DBUS_NAME_FLAG_DO_NOT_QUEUE: the name now, or not at all.
GVariant* name_not_queued(const char* id) { return g_variant_new("(su)", id, 4u); }

}  // namespace

Status GtkShell::release_single_instance() {
  GtkApplication* app = app_.load();
  if (!app) return Failure{"the application is not running"};
  auto reply = call_bus_about_name(G_APPLICATION(app), "ReleaseName", name_only, G_VARIANT_TYPE("(u)"));
  if (!reply) return reply.failure();
  // 1: released; 2: no such name; 3: owned by another connection. Either way it is not ours now.
  g_variant_unref(*reply);
  return {};
}

Result<bool> GtkShell::reclaim_single_instance() {
  GtkApplication* app = app_.load();
  if (!app) return Failure{"the application is not running"};
  auto reply = call_bus_about_name(G_APPLICATION(app), "RequestName", name_not_queued, G_VARIANT_TYPE("(u)"));
  if (!reply) return reply.failure();
  guint32 result = 0;
  g_variant_get(*reply, "(u)", &result);
  g_variant_unref(*reply);
  // 1: the primary owner now; 4: it already was. 3: another connection owns it.
  if (result == 1 || result == 4) return true;
  if (result == 3) return false;
  return Failure{"the session bus answered " + std::to_string(result) + " to RequestName"};
}

Result<bool> GtkShell::single_instance_held() {
  GtkApplication* app = app_.load();
  if (!app) return Failure{"the application is not running"};
  auto reply = call_bus_about_name(G_APPLICATION(app), "NameHasOwner", name_only, G_VARIANT_TYPE("(b)"));
  if (!reply) return reply.failure();
  gboolean held = FALSE;
  g_variant_get(*reply, "(b)", &held);
  g_variant_unref(*reply);
  return held == TRUE;
}

}  // namespace wombi::platform
