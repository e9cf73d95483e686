#!/usr/bin/env python3
"""Draws the about box's logo and the three preference page icons as RGBA PNG files.

Run from this folder: python3 draw_dialog_pictures.py
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


class Picture:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[(0, 0, 0, 0)] * w for _ in range(h)]

    def blend(self, x, y, rgb, a):
        if not (0 <= x < self.w and 0 <= y < self.h) or a <= 0:
            return
        a = min(a, 1.0)
        r0, g0, b0, a0 = self.px[y][x]
        a0 /= 255.0
        ao = a + a0 * (1 - a)
        if ao <= 0:
            return
        c = [(rgb[i] * a + (r0, g0, b0)[i] * a0 * (1 - a)) / ao for i in range(3)]
        self.px[y][x] = (int(c[0] + 0.5), int(c[1] + 0.5), int(c[2] + 0.5), int(ao * 255 + 0.5))

    def disc(self, cx, cy, r, rgb, a=1.0):
        for y in range(int(cy - r - 1), int(cy + r + 2)):
            for x in range(int(cx - r - 1), int(cx + r + 2)):
                d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
                cover = max(0.0, min(1.0, r - d + 0.5))
                self.blend(x, y, rgb, a * cover)

    def ring(self, cx, cy, r, width, rgb, a=1.0):
        for y in range(int(cy - r - width), int(cy + r + width + 1)):
            for x in range(int(cx - r - width), int(cx + r + width + 1)):
                d = abs(math.hypot(x + 0.5 - cx, y + 0.5 - cy) - r)
                cover = max(0.0, min(1.0, width / 2 - d + 0.5))
                self.blend(x, y, rgb, a * cover)

    def rect(self, x0, y0, x1, y1, rgb, a=1.0):
        for y in range(y0, y1):
            for x in range(x0, x1):
                self.blend(x, y, rgb, a)

    def line(self, x0, y0, x1, y1, width, rgb, a=1.0):
        n = int(math.hypot(x1 - x0, y1 - y0) * 2) + 1
        for i in range(n + 1):
            t = i / n
            self.disc(x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, width / 2, rgb, a / 2)

    def save(self, name):
        raw = b"".join(b"\0" + bytes(c for p in row for c in p) for row in self.px)

        def chunk(tag, data):
            c = struct.pack(">I", len(data)) + tag + data
            return c + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

        png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(png)


def ramp(t):
    """Orange through magenta to blue, the palette look of the generative brush."""
    stops = [(255, 153, 0), (230, 40, 120), (60, 90, 230)]
    t = max(0.0, min(1.0, t)) * (len(stops) - 1)
    i = min(int(t), len(stops) - 2)
    f = t - i
    return tuple(stops[i][k] + (stops[i + 1][k] - stops[i][k]) * f for k in range(3))


def logo():
    p = Picture(330, 200)
    # Strings of particles swirling round a centre, as a stroke of the brush looks.
    for s in range(7):
        phase = s * 0.9
        for i in range(700):
            t = i / 700.0
            ang = phase + t * 5.2
            rad = 20 + 70 * t
            x = 165 + rad * math.cos(ang) * 1.5
            y = 100 + rad * math.sin(ang) * 0.8
            p.disc(x, y, 1.6 + 1.4 * (1 - t), ramp(t), 0.25)
    # A bold V in the middle.
    p.line(140, 70, 165, 130, 9, (40, 40, 40), 1.0)
    p.line(190, 70, 165, 130, 9, (40, 40, 40), 1.0)
    p.save("vantulogo.png")


def safe_boundary():
    p = Picture(64, 64)
    p.rect(6, 10, 58, 54, (60, 60, 60), 0.35)
    p.rect(14, 18, 50, 46, (250, 250, 250), 1.0)
    for x0, y0, x1, y1 in [(14, 18, 50, 19), (14, 45, 50, 46), (14, 18, 15, 46), (49, 18, 50, 46)]:
        p.rect(x0, y0, x1, y1, (230, 40, 120), 1.0)
    p.save("safe_boundary.png")


def wacom_tablet():
    p = Picture(64, 64)
    p.rect(6, 14, 58, 52, (50, 50, 55), 1.0)
    p.rect(12, 19, 52, 47, (90, 90, 100), 1.0)
    p.line(20, 54, 50, 8, 5, (255, 153, 0), 1.0)
    p.disc(20, 54, 2, (40, 40, 40))
    p.save("wacom_tablet.png")


def leap_motion():
    p = Picture(64, 64)
    p.rect(10, 46, 54, 54, (50, 50, 55), 1.0)
    for r, a in [(10, 0.9), (18, 0.6), (26, 0.35)]:
        p.ring(32, 46, r, 3, (60, 90, 230), a)
    p.disc(32, 46, 4, (255, 153, 0))
    p.save("leap_motion.png")


if __name__ == "__main__":
    logo()
    safe_boundary()
    wacom_tablet()
    leap_motion()
