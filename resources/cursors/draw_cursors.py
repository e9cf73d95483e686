#!/usr/bin/env python3
"""Draws the canvas cursor pictures and the hidden-layer icons as small RGBA PNG files.

Each shape is drawn as a white mask; a one-pixel black rim around it keeps the cursor
visible on any colour. Run from this folder: python3 draw_cursors.py
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ICONS = os.path.join(HERE, "..", "icons", "final")


class Picture:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.mask = [[0] * w for _ in range(h)]  # 0 empty, 1 white, 2 black (drawn dark)

    def dot(self, x, y, v=1):
        x, y = int(round(x)), int(round(y))
        if 0 <= x < self.w and 0 <= y < self.h:
            if v == 1 and self.mask[y][x] == 2:
                return
            self.mask[y][x] = v

    def line(self, x0, y0, x1, y1, v=1, width=1):
        n = int(max(abs(x1 - x0), abs(y1 - y0)) * 2) + 1
        for i in range(n + 1):
            t = i / n
            x, y = x0 + (x1 - x0) * t, y0 + (y1 - y0) * t
            r = (width - 1) / 2
            for dy in range(-int(r), int(r) + 1):
                for dx in range(-int(r), int(r) + 1):
                    self.dot(x + dx, y + dy, v)

    def polygon(self, pts, v=1):
        for y in range(self.h):
            yc = y + 0.5
            xs = []
            for i in range(len(pts)):
                (ax, ay), (bx, by) = pts[i], pts[(i + 1) % len(pts)]
                if (ay <= yc < by) or (by <= yc < ay):
                    xs.append(ax + (yc - ay) * (bx - ax) / (by - ay))
            xs.sort()
            for a, b in zip(xs[::2], xs[1::2]):
                for x in range(self.w):
                    if a <= x + 0.5 < b:
                        self.dot(x, y, v)

    def ring(self, cx, cy, r, v=1, a0=0.0, a1=360.0):
        n = int(r * 16) + 8
        for i in range(n + 1):
            a = math.radians(a0 + (a1 - a0) * i / n)
            self.dot(cx + r * math.cos(a), cy + r * math.sin(a), v)

    def disc(self, cx, cy, r, v=1):
        for y in range(self.h):
            for x in range(self.w):
                if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                    self.dot(x, y, v)

    def save(self, path, colours=None, rim_around=(1,)):
        """Writes an RGBA PNG: mask value -> colour (white 1, black 2 by default), with a
        dark one-pixel rim around the pixels whose value is in rim_around."""
        colours = colours or {1: (255, 255, 255, 255), 2: (0, 0, 0, 255)}
        rows = []
        for y in range(self.h):
            row = bytearray([0])
            for x in range(self.w):
                m = self.mask[y][x]
                if m:
                    row += bytes(colours[m])
                elif any(self.mask[y + dy][x + dx] in rim_around
                         for dy in (-1, 0, 1) for dx in (-1, 0, 1)
                         if 0 <= x + dx < self.w and 0 <= y + dy < self.h):
                    row += bytes((0, 0, 0, 255))  # the rim
                else:
                    row += bytes((0, 0, 0, 0))
            rows.append(bytes(row))

        def chunk(kind, data):
            c = struct.pack(">I", len(data)) + kind + data
            return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

        png = b"\x89PNG\r\n\x1a\n"
        png += chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
        png += chunk(b"IEND", b"")
        with open(path, "wb") as f:
            f.write(png)

def arrow(sign=None):
    """The plain pointer, tip at (1, 1), with an optional sign drawn at its lower right."""
    p = Picture(32, 32)
    p.polygon([(1, 1), (1, 17), (5, 13.5), (8, 20), (10.5, 19), (7.5, 12.5), (12.5, 12.5)])
    if sign:
        sign(p)
    return p


def plus(p):
    p.line(20, 24, 28, 24, width=2)
    p.line(24, 20, 24, 28, width=2)


def minus(p):
    p.line(20, 24, 28, 24, width=2)


def main():
    pics = {}
    brush = Picture(11, 11)
    brush.ring(5, 5, 4)
    pics["brush.png"] = brush
    pics["basic.png"] = arrow()
    pics["basic_disabled.png"] = arrow(lambda p: (p.ring(24, 24, 5), p.line(20.5, 27.5, 27.5, 20.5)))
    pics["basic_edit.png"] = arrow(lambda p: p.polygon([(21, 21), (28, 21), (28, 28), (21, 28)]))
    pics["basic_edit_soft.png"] = arrow(lambda p: (p.ring(24.5, 24.5, 4.5), p.dot(24.5, 24.5)))
    pics["basic_add_remove.png"] = arrow(lambda p: (plus(p), p.line(18, 30, 30, 30)))
    pics["basic_trans_curve.png"] = arrow(lambda p: p.ring(26, 29, 7, a0=200, a1=340))
    pics["basic_trans_string.png"] = arrow(lambda p: [p.disc(18 + 4 * i, 24 + (i % 2) * 3, 1) for i in range(3)])
    pics["basic_edit1.png"] = arrow(lambda p: (p.line(24, 20, 24, 29, width=2), p.line(22, 22, 24, 20)))
    pics["basic_edit2.png"] = arrow(lambda p: (p.ring(24, 23, 3, a0=180, a1=380), p.line(26.5, 24.5, 21, 29),
                                               p.line(21, 29, 28, 29)))
    pics["basic_plus.png"] = arrow(plus)
    pics["basic_minus.png"] = arrow(minus)

    move = Picture(32, 32)
    move.line(16, 4, 16, 27, width=2)
    move.line(4, 16, 27, 16, width=2)
    for (tx, ty, dx, dy) in ((16, 2, 0, 1), (16, 29, 0, -1), (2, 16, 1, 0), (29, 16, -1, 0)):
        move.polygon([(tx + 0.5, ty + 0.5), (tx + 0.5 + dx * 5 + dy * 4, ty + 0.5 + dy * 5 + dx * 4),
                      (tx + 0.5 + dx * 5 - dy * 4, ty + 0.5 + dy * 5 - dx * 4)])
    pics["move1.png"] = move

    rotate = Picture(32, 32)
    rotate.ring(16, 16, 9, a0=-60, a1=210)
    rotate.ring(16, 16, 10, a0=-60, a1=210)
    rotate.polygon([(20, 3), (28, 8.5), (21, 12)])
    pics["rotate1.png"] = rotate

    def double_arrow(x0, y0, x1, y1):
        p = Picture(32, 32)
        p.line(x0, y0, x1, y1, width=2)
        length = math.hypot(x1 - x0, y1 - y0)
        ux, uy = (x1 - x0) / length, (y1 - y0) / length
        for (tx, ty, sx, sy) in ((x0, y0, ux, uy), (x1, y1, -ux, -uy)):
            p.polygon([(tx - sx, ty - sy), (tx + sx * 7 - sy * 5, ty + sy * 7 + sx * 5),
                       (tx + sx * 7 + sy * 5, ty + sy * 7 - sx * 5)])
        return p

    pics["scale_vert.png"] = double_arrow(16, 3, 16, 28)
    pics["scale_horiz.png"] = double_arrow(3, 16, 28, 16)
    pics["scale_cross1.png"] = double_arrow(5, 5, 26, 26)
    pics["scale_cross2.png"] = double_arrow(26, 5, 5, 26)

    bucket = Picture(32, 32)
    bucket.polygon([(8, 12), (22, 12), (20, 27), (10, 27)])
    bucket.ring(15, 12, 6, a0=180, a1=360)
    bucket.disc(25, 21, 2)
    pics["bucket.png"] = bucket

    dropper = Picture(33, 33)
    dropper.line(1, 32, 20, 13, width=2)
    dropper.polygon([(18, 9), (24, 15), (21, 18), (15, 12)])
    dropper.disc(25, 8, 4)
    pics["dropper.png"] = dropper

    for name, pic in pics.items():
        pic.save(os.path.join(HERE, name))

    def eye(vector):
        p = Picture(16, 16)
        p.ring(8, 8, 2.5)
        for a in range(0, 181, 3):
            t = math.radians(a)
            p.dot(8 - 6.5 * math.cos(t), 8 - 4 * math.sin(t))
            p.dot(8 - 6.5 * math.cos(t), 8 + 4 * math.sin(t))
        p.line(2, 14, 14, 2)
        if vector:
            p.polygon([(11, 11), (15, 11), (15, 15), (11, 15)])
        return p

    os.makedirs(ICONS, exist_ok=True)
    eye(False).save(os.path.join(ICONS, "eye-invisible.png"))
    eye(True).save(os.path.join(ICONS, "eye-invisible-vector.png"))


if __name__ == "__main__":
    main()
