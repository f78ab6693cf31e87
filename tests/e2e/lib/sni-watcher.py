#!/usr/bin/python3
"""A StatusNotifier watcher for tests: owns org.kde.StatusNotifierWatcher on the
session bus, remembers the items that register, and answers line commands on
standard input with one JSON line each on standard output:
  items            -> [{"bus": ..., "path": ...}]
  layout           -> the first item's dbusmenu tree {"id", "label", "type", "toggle", "children"}
  click <menu-id>  -> {"ok": true} after sending a "clicked" event to that menu item
"""
import json
import sys

from gi.repository import Gio, GLib

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>
"""

items = []
bus = None


def on_call(conn, sender, path, iface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        service = params.unpack()[0]
        # Items name either an object path (on the sender) or a bus name.
        if service.startswith("/"):
            items.append({"bus": sender, "path": service})
        else:
            items.append({"bus": service, "path": "/StatusNotifierItem"})
        conn.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                         "StatusNotifierItemRegistered", GLib.Variant("(s)", (service,)))
    invocation.return_value(None)


def on_get(conn, sender, path, iface, prop):
    if prop == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", [i["bus"] + i["path"] for i in items])
    if prop == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    if prop == "ProtocolVersion":
        return GLib.Variant("i", 0)
    return None


def item_prop(item, name):
    v = bus.call_sync(item["bus"], item["path"], "org.freedesktop.DBus.Properties", "Get",
                      GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)), None,
                      Gio.DBusCallFlags.NONE, 3000, None)
    return v.unpack()[0]


def tree(node):
    ident, props, children = node
    return {
        "id": ident,
        "label": props.get("label", ""),
        "type": props.get("type", "standard"),
        "toggle": props.get("toggle-type", ""),
        "checked": props.get("toggle-state", 0) == 1,
        "enabled": props.get("enabled", True),
        "children": [tree(c) for c in children],
    }


def menu_path(item):
    return item_prop(item, "Menu")


def layout():
    item = items[0]
    path = menu_path(item)
    # Opening the menu first lets exporters fill submenus lazily.
    try:
        bus.call_sync(item["bus"], path, "com.canonical.dbusmenu", "AboutToShow", GLib.Variant("(i)", (0,)),
                      None, Gio.DBusCallFlags.NONE, 3000, None)
    except GLib.Error:
        pass
    v = bus.call_sync(item["bus"], path, "com.canonical.dbusmenu", "GetLayout",
                      GLib.Variant("(iias)", (0, -1, [])), None, Gio.DBusCallFlags.NONE, 3000, None)
    _rev, root = v.unpack()
    return tree(root)


def click(menu_id):
    item = items[0]
    bus.call_sync(item["bus"], menu_path(item), "com.canonical.dbusmenu", "Event",
                  GLib.Variant("(isvu)", (menu_id, "clicked", GLib.Variant("i", 0), 0)), None,
                  Gio.DBusCallFlags.NONE, 3000, None)
    return {"ok": True}


def on_line(channel, condition):
    line = channel.readline()
    if not line:
        loop.quit()
        return False
    words = line.split()
    try:
        if words[0] == "items":
            out = items
        elif words[0] == "layout":
            out = layout()
        elif words[0] == "click":
            out = click(int(words[1]))
        else:
            out = {"error": "unknown command"}
    except Exception as e:  # answered to the test, which fails with it
        out = {"error": str(e)}
    sys.stdout.write(json.dumps(out) + "\n")
    sys.stdout.flush()
    return True


def on_bus(conn, name):
    global bus
    bus = conn
    info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
    conn.register_object("/StatusNotifierWatcher", info.interfaces[0], on_call, on_get, None)


def on_name(conn, name):
    sys.stdout.write(json.dumps({"ready": True}) + "\n")
    sys.stdout.flush()


loop = GLib.MainLoop()
Gio.bus_own_name(Gio.BusType.SESSION, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                 on_bus, on_name, lambda *a: loop.quit())
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_line)
loop.run()
