#!/usr/bin/python3
"""Reads the pixels of one X window, alpha included, for the tests of the
pictures the host draws.
  grab.py WINDOW png FILE               the window's pixels as a PNG
  grab.py WINDOW stats                  one JSON line (below)
  grab.py WINDOW watch EVERY_MS FOR_MS  one JSON line per reading
A reading: {"t": epoch ms, "hash": of the pixels, "opaque": pixels not
transparent, "red"/"green"/"blue": {"n", "x", "y"} count and centre of the
pixels of that colour, "angle": of the red pixels' long axis, radians,
clockwise from the x axis}. WINDOW is the X window id (decimal or 0x hex)."""
import hashlib
import json
import math
import sys
import time

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11  # noqa: E402


def window_of(text):
    display = GdkX11.X11Display.get_default()
    return GdkX11.X11Window.foreign_new_for_display(display, int(text, 0))


def pixbuf(win):
    win.get_geometry()
    return Gdk.pixbuf_get_from_window(win, 0, 0, win.get_width(), win.get_height())


def colour_of(r, g, b):
    if r > 150 and g < 90 and b < 90:
        return "red"
    if g > 150 and r < 90 and b < 90:
        return "green"
    if b > 150 and r < 90 and g < 90:
        return "blue"
    return None


def reading(pb):
    out = {"t": round(time.time() * 1000)}
    if pb is None:
        out.update(hash=None, opaque=0)
        return out
    data = pb.get_pixels()
    w, h, n, stride = pb.get_width(), pb.get_height(), pb.get_n_channels(), pb.get_rowstride()
    out["hash"] = hashlib.sha1(data).hexdigest()[:16]
    out["size"] = [w, h]
    sums = {c: [0, 0.0, 0.0, 0.0, 0.0, 0.0] for c in ("red", "green", "blue")}
    opaque = 0
    for y in range(h):
        row = y * stride
        for x in range(w):
            i = row + x * n
            a = data[i + 3] if n == 4 else 255
            if a == 0:
                continue
            opaque += 1
            if a < 128:
                continue
            c = colour_of(data[i], data[i + 1], data[i + 2])
            if c:
                s = sums[c]
                s[0] += 1
                s[1] += x
                s[2] += y
                s[3] += x * x
                s[4] += y * y
                s[5] += x * y
    out["opaque"] = opaque
    for c, s in sums.items():
        k = s[0]
        out[c] = {"n": k, "x": s[1] / k if k else None, "y": s[2] / k if k else None}
    s = sums["red"]
    if s[0] > 1:
        mx, my = s[1] / s[0], s[2] / s[0]
        sxx, syy, sxy = s[3] / s[0] - mx * mx, s[4] / s[0] - my * my, s[5] / s[0] - mx * my
        out["angle"] = 0.5 * math.atan2(2 * sxy, sxx - syy)
    return out


def main():
    win = window_of(sys.argv[1])
    mode = sys.argv[2]
    if mode == "png":
        pixbuf(win).savev(sys.argv[3], "png", [], [])
    elif mode == "stats":
        print(json.dumps(reading(pixbuf(win))))
    else:
        every, total = int(sys.argv[3]) / 1000.0, int(sys.argv[4]) / 1000.0
        end = time.time() + total
        while time.time() < end:
            t = time.time()
            sys.stdout.write(json.dumps(reading(pixbuf(win))) + "\n")
            sys.stdout.flush()
            time.sleep(max(0, every - (time.time() - t)))


main()
