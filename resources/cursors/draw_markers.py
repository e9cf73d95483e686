#!/usr/bin/env python3
"""Draws the editor's point and handle markers as small RGBA PNG files.

The markers are drawn at the size they are shown at (8 x 8, the centre handle 10 x 10),
so no scaling blurs them. Snap points are squares, other points rounds; the variants
shown while points can be removed are red. A one-pixel dark rim keeps every marker
visible on any colour. Run from this folder: python3 draw_markers.py
"""
import os
import struct
import zlib

from draw_cursors import Picture

HERE = os.path.dirname(os.path.abspath(__file__))

RIM = (0, 0, 0, 255)
# Mask value -> colour; the rim is added around every drawn pixel.
WHITE, RED, GREY, DARK = 1, 3, 4, 2
COLOURS = {
    WHITE: (255, 255, 255, 255),
    RED: (230, 40, 40, 255),
    GREY: (170, 170, 170, 255),
    DARK: RIM,
}


def save_rgba(pic, path):
    rows = []
    for y in range(pic.h):
        row = bytearray([0])
        for x in range(pic.w):
            m = pic.mask[y][x]
            if m:
                row += bytes(COLOURS[m])
            elif any(pic.mask[y + dy][x + dx]
                     for dy in (-1, 0, 1) for dx in (-1, 0, 1)
                     if 0 <= x + dx < pic.w and 0 <= y + dy < pic.h):
                row += bytes(RIM)
            else:
                row += bytes((0, 0, 0, 0))
        rows.append(bytes(row))

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", pic.w, pic.h, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def square(fill):
    """A snap point (and a box handle): a filled square inside the rim."""
    p = Picture(8, 8)
    p.polygon([(1, 1), (7, 1), (7, 7), (1, 7)], fill)
    return p


def round_dot(fill):
    """An ordinary point: a round dot inside the rim, with empty corners."""
    p = Picture(8, 8)
    p.disc(3.5, 3.5, 2.6, fill)
    return p


def centre():
    """The centre handle: a ring with a dot in the middle."""
    p = Picture(10, 10)
    p.ring(4.5, 4.5, 3.5, WHITE)
    p.polygon([(4, 4), (6, 4), (6, 6), (4, 6)], WHITE)
    return p


def main():
    pics = {
        "snap_key.png": square(WHITE),
        "snap_nokey.png": round_dot(GREY),
        "snap_key_delete.png": square(RED),
        "snap_nokey_delete.png": round_dot(RED),
        "snap_center.png": centre(),
    }
    for name, pic in pics.items():
        save_rgba(pic, os.path.join(HERE, name))


if __name__ == "__main__":
    main()
