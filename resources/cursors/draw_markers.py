#!/usr/bin/env python3
"""Draws the editor's point and handle markers as small RGBA PNG files.

The markers are drawn at the size they are shown at (8 x 8, the centre handle 10 x 10),
so no scaling blurs them. Snap points are squares, other points rounds; the variants
shown while points can be removed are red. A one-pixel dark rim keeps every marker
visible on any colour. Run from this folder: python3 draw_markers.py
"""
import os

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
        pic.save(os.path.join(HERE, name), COLOURS, rim_around=COLOURS.keys())


if __name__ == "__main__":
    main()
