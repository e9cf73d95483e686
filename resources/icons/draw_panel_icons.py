#!/usr/bin/env python3
"""Draws the tools panel's icons and their greyed twins as small RGBA PNG files.

Shapes are drawn on a four-times finer grid and averaged down, so edges are smooth at 16
pixels. The normal icon is light on a transparent ground (the panels are dark); the twin in
final/disabled/ is the same shape in a dim grey. Run from this folder: python3 draw_panel_icons.py
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
FINAL = os.path.join(HERE, "final")
DISABLED = os.path.join(FINAL, "disabled")
S = 4  # supersampling factor

NORMAL = (226, 226, 226)
ACCENT = (236, 160, 64)
DIM = (112, 112, 112)


class Icon:
    def __init__(self, w=16, h=16):
        self.w, self.h = w, h
        self.cov = [[0] * (w * S) for _ in range(h * S)]  # 0 empty, 1 main, 2 accent

    def _set(self, X, Y, v):
        if 0 <= X < self.w * S and 0 <= Y < self.h * S:
            self.cov[Y][X] = v

    def shape(self, inside, v=1):
        """Fills every fine sample whose centre (in icon pixels) satisfies inside(x, y)."""
        for Y in range(self.h * S):
            for X in range(self.w * S):
                if inside((X + 0.5) / S, (Y + 0.5) / S):
                    self.cov[Y][X] = v

    def line(self, x0, y0, x1, y1, width=1.5, v=1):
        dx, dy = x1 - x0, y1 - y0
        ll = dx * dx + dy * dy or 1e-9

        def inside(x, y):
            t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / ll))
            px, py = x0 + t * dx - x, y0 + t * dy - y
            return px * px + py * py <= (width / 2) ** 2
        self.shape(inside, v)

    def polyline(self, pts, width=1.5, v=1):
        for a, b in zip(pts, pts[1:]):
            self.line(a[0], a[1], b[0], b[1], width, v)

    def disc(self, cx, cy, r, v=1):
        self.shape(lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r, v)

    def ring(self, cx, cy, r, width=1.5, v=1, a0=0, a1=360):
        def inside(x, y):
            d = math.hypot(x - cx, y - cy)
            if abs(d - r) > width / 2:
                return False
            a = math.degrees(math.atan2(y - cy, x - cx)) % 360
            return a0 <= a <= a1 if a0 <= a1 else (a >= a0 or a <= a1)
        self.shape(inside, v)

    def polygon(self, pts, v=1):
        def inside(x, y):
            c = False
            for i in range(len(pts)):
                (ax, ay), (bx, by) = pts[i], pts[(i + 1) % len(pts)]
                if (ay > y) != (by > y) and x < ax + (y - ay) * (bx - ax) / (by - ay):
                    c = not c
            return c
        self.shape(inside, v)

    def rect(self, x0, y0, x1, y1, v=1):
        self.shape(lambda x, y: x0 <= x <= x1 and y0 <= y <= y1, v)

    def frame(self, x0, y0, x1, y1, width=1.2, v=1):
        for a, b in (((x0, y0), (x1, y0)), ((x1, y0), (x1, y1)), ((x1, y1), (x0, y1)), ((x0, y1), (x0, y0))):
            self.line(a[0], a[1], b[0], b[1], width, v)

    def save(self, name, disabled_only=False, normal_only=False):
        pairs = ((FINAL, {1: NORMAL, 2: ACCENT}), (DISABLED, {1: DIM, 2: DIM}))
        if disabled_only:
            pairs = pairs[1:]
        elif normal_only:
            pairs = pairs[:1]
        for folder, colours in pairs:
            rows = []
            for y in range(self.h):
                row = bytearray([0])
                for x in range(self.w):
                    count = {1: 0, 2: 0}
                    for Y in range(y * S, y * S + S):
                        for X in range(x * S, x * S + S):
                            v = self.cov[Y][X]
                            if v:
                                count[v] += 1
                    total = count[1] + count[2]
                    if not total:
                        row += bytes((0, 0, 0, 0))
                        continue
                    c = colours[1] if count[1] >= count[2] else colours[2]
                    row += bytes((c[0], c[1], c[2], round(255 * total / (S * S))))
                rows.append(bytes(row))
            write_png(os.path.join(folder, name), self.w, self.h, b"".join(rows))


def write_png(path, w, h, raw):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def tools_brush():
    i = Icon()
    i.polyline([(2, 13), (5, 8), (8, 11), (11, 4), (14, 7)], 1.6, 2)  # a generative stroke
    i.polyline([(2, 10), (5, 6), (8, 8), (11, 2)], 1.0)
    return i


def tools_basic():
    i = Icon()
    i.polygon([(11, 1.5), (14.5, 5), (6, 13.5), (2.5, 10)])  # pen body
    i.polygon([(2.5, 10), (6, 13.5), (1, 15)], 2)  # nib
    return i


def tools_eraser():
    i = Icon()
    i.polygon([(9, 2), (15, 8), (9, 14), (3, 8)])
    i.polygon([(3, 8), (6, 11), (3.5, 14), (1, 11.5)], 2)
    i.line(1, 15, 15, 15, 1.0)
    return i


def tools_fill():
    i = Icon()
    i.polygon([(7, 1.5), (13.5, 8), (8, 13.5), (1.5, 7)])  # bucket
    i.polygon([(3, 7.5), (12, 7.5), (8, 12), (7, 12)], 2)  # paint inside
    i.disc(14, 12.5, 1.8, 2)  # a drop
    return i


def tools_resize():
    i = Icon()
    i.frame(2, 2, 14, 14, 1.0)
    i.line(5, 11, 11, 5, 1.4, 2)
    i.polygon([(11.8, 4.2), (11.8, 8), (8, 4.2)], 2)
    i.polygon([(4.2, 11.8), (8, 11.8), (4.2, 8)], 2)
    return i


def tools_vector():
    i = Icon()
    i.polyline([(2, 13), (4, 8), (7, 5), (11, 4), (14, 3)], 1.2)
    for x, y in ((2, 13), (7, 5), (14, 3)):
        i.rect(x - 1.6, y - 1.6, x + 1.6, y + 1.6, 2)
    return i


def zoom(plus):
    i = Icon()
    i.ring(6.5, 6.5, 4.5, 1.6)
    i.line(10, 10, 14.5, 14.5, 2.2)
    i.line(4.5, 6.5, 8.5, 6.5, 1.3, 2)
    if plus:
        i.line(6.5, 4.5, 6.5, 8.5, 1.3, 2)
    return i


def arrow(redo):
    i = Icon()
    if redo:
        i.ring(7, 9, 5, 1.6, 1, 180, 360)
        i.polygon([(12, 4), (15, 9), (9, 9)], 2)
    else:
        i.ring(9, 9, 5, 1.6, 1, 180, 360)
        i.polygon([(4, 4), (7, 9), (1, 9)], 2)
    return i


def curve(extra):
    i = Icon()
    i.polyline([(2, 12), (5, 7), (9, 6), (14, 3)], 1.1)
    if extra == "paint":
        i.polygon([(10, 9), (14, 13), (12, 15), (8, 11)], 2)
    elif extra == "edit":
        i.rect(7.4, 4.4, 10.6, 7.6, 2)
        i.polygon([(9, 8), (9, 15), (11, 13), (13, 15.5), (14, 14.5), (12, 12), (14.5, 11.5)])
    elif extra == "group":
        for x, y in ((2, 12), (5, 7), (9, 6)):
            i.rect(x - 1.5, y - 1.5, x + 1.5, y + 1.5, 2)
        i.ring(5, 8, 5.5, 0.9, 2)
    elif extra == "add":
        i.line(11, 10, 11, 15, 1.4, 2)
        i.line(8.5, 12.5, 13.5, 12.5, 1.4, 2)
        i.rect(4, 5.5, 7, 8.5)
    elif extra == "resize":
        i.frame(1.5, 2, 14.5, 13.5, 0.9, 2)
    elif extra == "begin":
        i.frame(1, 9, 7, 15, 0.9, 2)
        i.disc(2, 12, 1.6, 2)
    return i


def stroke_mode(mode):
    i = Icon()
    if mode == "vantu":
        for k in range(3):
            i.polyline([(1, 12 - k * 3), (5, 8 - k * 3), (9, 11 - k * 3), (15, 5 - k * 2)], 1.0,
                       2 if k == 1 else 1)
    elif mode == "follow":
        i.polyline([(1, 13), (5, 9), (9, 9), (13, 4)], 1.3)
        i.disc(13.5, 3.5, 2, 2)
        i.disc(9, 9, 1.2)
        i.disc(5, 9, 1.2)
    else:  # ribbon
        i.polygon([(1, 12), (6, 6), (10, 9), (15, 3), (15, 7), (10, 13), (6, 10), (1, 15)], 2)
        i.polyline([(1, 12), (6, 6), (10, 9), (15, 3)], 1.0)
    return i


def fill_lines():
    i = Icon(38, 16)
    i.polygon([(2, 13), (7, 4), (12, 9), (17, 3), (17, 13)], 2)  # filled
    i.line(19, 2, 19, 14, 0.8)
    i.polyline([(21, 13), (26, 4), (31, 9), (36, 3)], 1.2)  # lines
    return i


def supersmooth():
    i = Icon(38, 16)
    i.polyline([(2, 12), (5, 12), (5, 9), (8, 9), (8, 6), (11, 6), (11, 3), (16, 3)], 1.2)  # jagged
    i.line(19, 2, 19, 14, 0.8)
    i.line(22, 13, 36, 3, 1.6, 2)  # smooth
    return i


def palette_color():
    i = Icon()
    i.rect(2, 3, 9, 10, 2)  # the swatch
    i.frame(6, 6, 14, 13, 1.2)
    return i


def palette_gradient():
    i = Icon()
    i.frame(1.5, 4, 14.5, 12, 1.2)
    for k in range(6):  # dense to sparse: a ramp
        x = 3 + k * 2
        i.line(x, 5.5, x, 10.5, 1.6 - k * 0.2, 2 if k < 3 else 1)
    return i


def palette_repeat():
    i = Icon()
    i.ring(8, 8, 5.5, 1.5, 1, 20, 320)
    i.polygon([(13.6, 4.5), (15.5, 9.5), (10.5, 8.5)], 2)
    return i


def palette_symmetry():
    i = Icon()
    i.line(8, 1, 8, 15, 1.0)
    i.polygon([(6.5, 3), (6.5, 13), (1, 8)], 2)
    i.polygon([(9.5, 3), (9.5, 13), (15, 8)])
    return i


def plus_minus(plus):
    i = Icon()
    i.line(3, 8, 13, 8, 2.0, 2 if plus else 1)
    if plus:
        i.line(8, 3, 8, 13, 2.0, 2)
    return i


def eye(open_, vector):
    """The layer visibility eye: an almond with its pupil, crossed out when closed."""
    i = Icon()
    for a in range(0, 181, 3):
        t = math.radians(a)
        i.disc(8 - 6.5 * math.cos(t), 8 - 4 * math.sin(t), 0.6)
        i.disc(8 - 6.5 * math.cos(t), 8 + 4 * math.sin(t), 0.6)
    if open_:
        i.disc(8, 8, 2.3, 2)
    else:
        i.ring(8, 8, 2.5, 1.0)
        i.line(2, 14, 14, 2, 1.3)
    if vector:
        i.rect(11, 11, 15, 15, 2)
    return i


def sheet(i, x0, y0, v=1):
    """A layer seen from above: a slanted sheet."""
    i.polyline([(x0, y0 + 3), (x0 + 7, y0), (x0 + 13, y0 + 3), (x0 + 6, y0 + 6), (x0, y0 + 3)], 1.1, v)


def layer_icon(kind):
    i = Icon()
    if kind == "add":
        sheet(i, 1, 7)
        i.line(12, 1, 12, 7, 1.6, 2)
        i.line(9, 4, 15, 4, 1.6, 2)
    elif kind == "add-vector":
        sheet(i, 1, 7)
        i.polyline([(9, 6), (11, 2), (13, 5), (15, 1)], 1.4, 2)
    elif kind == "duplicate":
        sheet(i, 1, 8)
        sheet(i, 2, 3, 2)
    elif kind == "collapse":
        sheet(i, 1, 1)
        sheet(i, 1, 9)
        i.line(8, 5, 8, 9, 1.4, 2)
        i.polygon([(6, 8), (10, 8), (8, 10.5)], 2)
    elif kind == "blend":
        sheet(i, 1, 1, 2)
        sheet(i, 1, 9)
        i.disc(8, 7.5, 1.4, 2)
    elif kind == "remove":
        sheet(i, 1, 7)
        i.line(9, 4, 15, 4, 1.6, 2)
    elif kind == "clean":
        sheet(i, 1, 8)
        i.line(5, 1, 11, 7, 1.4, 2)
        i.line(11, 1, 5, 7, 1.4, 2)
    elif kind == "export":
        sheet(i, 1, 8)
        i.line(8, 7, 8, 1, 1.4, 2)
        i.polygon([(5.5, 3.5), (10.5, 3.5), (8, 0.5)], 2)
    elif kind == "import":
        sheet(i, 1, 8)
        i.line(8, 1, 8, 6, 1.4, 2)
        i.polygon([(5.5, 4.5), (10.5, 4.5), (8, 7.5)], 2)
    return i


def upload():
    i = Icon()
    i.polygon([(8, 1.5), (13, 7), (10, 7), (10, 11), (6, 11), (6, 7), (3, 7)], 2)
    i.polyline([(2, 10), (2, 14), (14, 14), (14, 10)], 1.5)
    return i


ICONS = {
    "tools-brush.png": tools_brush,
    "tools-basic-2.png": tools_basic,
    "tools-eraser-5.png": tools_eraser,
    "tools-fill.png": tools_fill,
    "tools-resize.png": tools_resize,
    "tools-vector.png": tools_vector,
    "zoom-out.png": lambda: zoom(False),
    "zoom-in.png": lambda: zoom(True),
    "undo.png": lambda: arrow(False),
    "redo.png": lambda: arrow(True),
    "curve-paint.png": lambda: curve("paint"),
    "curve-edit.png": lambda: curve("edit"),
    "curve-edit-group.png": lambda: curve("group"),
    "curve-add-remove-3.png": lambda: curve("add"),
    "curve-resize.png": lambda: curve("resize"),
    "curve-begin-2.png": lambda: curve("begin"),
    "tools-vantu.png": lambda: stroke_mode("vantu"),
    "tools-follow.png": lambda: stroke_mode("follow"),
    "tools-ribbon.png": lambda: stroke_mode("ribbon"),
    "fill-lines.png": fill_lines,
    "saa.png": supersmooth,
    "palette-color-2.png": palette_color,
    "palette-gradient.png": palette_gradient,
    "palette-repeat.png": palette_repeat,
    "palette-symmetry-2.png": palette_symmetry,
    "add-2.png": lambda: plus_minus(True),
    "remove-2.png": lambda: plus_minus(False),
    "eye-visible.png": lambda: eye(True, False),
    "eye-visible-vector.png": lambda: eye(True, True),
    "layer-add-2.png": lambda: layer_icon("add"),
    "layer-add-vector-3.png": lambda: layer_icon("add-vector"),
    "layer-duplicate-4.png": lambda: layer_icon("duplicate"),
    "layer-collapse-2.png": lambda: layer_icon("collapse"),
    "layer-collapse-3.png": lambda: layer_icon("blend"),
    "layer-remove-2.png": lambda: layer_icon("remove"),
    "layer-clean.png": lambda: layer_icon("clean"),
    "layer-vp2psd.png": lambda: layer_icon("export"),
    "layer-import.png": lambda: layer_icon("import"),
    "upload.png": upload,
}

def close_cross(v):
    """The dock title's close button: a small cross (v 2: the hover accent; None: empty)."""
    icon = Icon(8, 8)
    if v is not None:
        icon.line(1.5, 1.5, 6.5, 6.5, 1.4, v)
        icon.line(6.5, 1.5, 1.5, 6.5, 1.4, v)
    return icon


def down_arrow():
    icon = Icon(8, 8)
    icon.polygon([(1, 2.5), (7, 2.5), (4, 6)])
    return icon


# The stylesheet's pictures: no greyed twins.
STYLE_ICONS = {
    "close-button.png": lambda: close_cross(1),
    "close-button-hover.png": lambda: close_cross(2),
    "close-button-empty.png": lambda: close_cross(None),
    "down-arrow.png": down_arrow,
}

# Pictures another script draws (the hidden-layer eyes, which the cursors share): only
# their greyed twins are drawn here.
DISABLED_ONLY = {
    "eye-invisible.png": lambda: eye(False, False),
}

if __name__ == "__main__":
    os.makedirs(DISABLED, exist_ok=True)
    for name, draw in ICONS.items():
        draw().save(name)
    for name, draw in DISABLED_ONLY.items():
        draw().save(name, disabled_only=True)
    for name, draw in STYLE_ICONS.items():
        draw().save(name, normal_only=True)
