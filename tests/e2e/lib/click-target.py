#!/usr/bin/python3
"""A plain window for click-through tests: placed at X Y W H, it prints one
JSON line when it is mapped and one per mouse press it receives."""
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

x, y, w, h = (int(v) for v in sys.argv[1:5])


def say(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


win = Gtk.Window(title="click-target")
win.set_default_size(w, h)
win.move(x, y)
win.add_events(0x100)  # button press
win.connect("button-press-event", lambda _w, ev: say({"press": [int(ev.x_root), int(ev.y_root)]}) or True)
win.connect("map-event", lambda *_: say({"mapped": True}) or False)
win.connect("destroy", Gtk.main_quit)
win.show_all()
GLib.timeout_add(120000, Gtk.main_quit)
Gtk.main()
