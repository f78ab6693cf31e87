#!/usr/bin/python3
"""What the screen shows, as the compositor put it on the root window.
  screen.py shots EVERY_MS FOR_MS X Y W H DIR   the box every EVERY_MS for
      FOR_MS, each saved as DIR/<epoch ms>.png; one JSON line {"t", "file"}
      per shot, the first once the reader is ready
  screen.py count FILE BG X Y W H [X Y W H ...]  one JSON line: "differ", the
      pixels of the first box of the PNG that differ from the colour BG
      (r,g,b, or "most" for the PNG's commonest colour) by more than 8 in any
      channel, leaving out the other boxes, and "light", those of them
      brighter than 200 in every channel
  screen.py dark BELOW X Y W H [X Y W H ...] -- FILE...   one JSON line per
      file: "dark", the pixels of the first box darker than BELOW in every
      channel, leaving out the other boxes, and "rows", how many rows of the
      box hold any of them
Boxes are in the PNG's own pixels for count, in screen pixels for shots."""
import json
import os
import sys
import time
from collections import Counter

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import Gdk, GdkPixbuf  # noqa: E402


def shots(every_ms, for_ms, x, y, w, h, folder):
    root = Gdk.get_default_root_window()
    end = time.time() + for_ms / 1000.0
    while time.time() < end:
        t0 = time.time()
        pb = Gdk.pixbuf_get_from_window(root, x, y, w, h)
        t = round(t0 * 1000)
        name = os.path.join(folder, f"{t}.png")
        if pb is not None:
            pb.savev(name, "png", ["compression"], ["1"])
            sys.stdout.write(json.dumps({"t": t, "file": name}) + "\n")
            sys.stdout.flush()
        time.sleep(max(0, every_ms / 1000.0 - (time.time() - t0)))


def commonest(pb):
    data = pb.get_pixels()
    n, stride = pb.get_n_channels(), pb.get_rowstride()
    seen = Counter()
    for y in range(0, pb.get_height(), 4):
        for x in range(0, pb.get_width(), 4):
            i = y * stride + x * n
            seen[(data[i], data[i + 1], data[i + 2])] += 1
    return seen.most_common(1)[0][0]


def count(file, bg, box, leave_out):
    pb = GdkPixbuf.Pixbuf.new_from_file(file)
    if bg is None:
        bg = commonest(pb)
    data = pb.get_pixels()
    n, stride = pb.get_n_channels(), pb.get_rowstride()
    bx, by, bw, bh = box
    x0, y0 = max(0, bx), max(0, by)
    x1, y1 = min(pb.get_width(), bx + bw), min(pb.get_height(), by + bh)
    differ = light = 0
    for y in range(y0, y1):
        row = y * stride
        for x in range(x0, x1):
            if any(lx <= x < lx + lw and ly <= y < ly + lh for lx, ly, lw, lh in leave_out):
                continue
            i = row + x * n
            r, g, b = data[i], data[i + 1], data[i + 2]
            if max(abs(r - bg[0]), abs(g - bg[1]), abs(b - bg[2])) > 8:
                differ += 1
                if r > 200 and g > 200 and b > 200:
                    light += 1
    print(json.dumps({"differ": differ, "light": light, "of": max(0, x1 - x0) * max(0, y1 - y0)}))


def dark(below, box, leave_out, files):
    # Bytes under `below` become 1, others 0; a pixel is dark when its three
    # channels are: read off whole rows as one integer each, for speed.
    table = bytes(1 if v < below else 0 for v in range(256))
    for file in files:
        pb = GdkPixbuf.Pixbuf.new_from_file(file)
        data = pb.get_pixels()
        n, stride = pb.get_n_channels(), pb.get_rowstride()
        bx, by, bw, bh = box
        x0, y0 = max(0, bx), max(0, by)
        x1, y1 = min(pb.get_width(), bx + bw), min(pb.get_height(), by + bh)
        pattern = int.from_bytes((b"\x01" + b"\x00" * (n - 1)) * max(0, x1 - x0), "little")
        total = rows = 0
        for y in range(y0, y1):
            row = bytearray(data[y * stride + x0 * n:y * stride + x1 * n].translate(table))
            for lx, ly, lw, lh in leave_out:
                if ly <= y < ly + lh:
                    a, b = max(lx, x0) - x0, min(lx + lw, x1) - x0
                    if b > a:
                        row[a * n:b * n] = bytes((b - a) * n)
            v = int.from_bytes(row, "little")
            m = v & (v >> 8) & (v >> 16) & pattern
            c = bin(m).count("1")
            total += c
            rows += 1 if c else 0
        print(json.dumps({"file": file, "dark": total, "rows": rows}))
        sys.stdout.flush()


def main():
    mode = sys.argv[1]
    if mode == "shots":
        every, total, x, y, w, h = (int(v) for v in sys.argv[2:8])
        shots(every, total, x, y, w, h, sys.argv[8])
    elif mode == "count":
        bg = None if sys.argv[3] == "most" else [int(v) for v in sys.argv[3].split(",")]
        nums = [int(v) for v in sys.argv[4:]]
        boxes = [nums[i:i + 4] for i in range(0, len(nums) - 3, 4)]
        count(sys.argv[2], bg, boxes[0], boxes[1:])
    elif mode == "dark":
        cut = sys.argv.index("--")
        nums = [int(v) for v in sys.argv[3:cut]]
        boxes = [nums[i:i + 4] for i in range(0, len(nums) - 3, 4)]
        dark(int(sys.argv[2]), boxes[0], boxes[1:], sys.argv[cut + 1:])
    else:
        sys.exit(f"unknown mode {mode}")


main()
