#!/usr/bin/env python3
"""Draws the online dialogs' pictures: the three feedback-type icons (16 x 16 PNG) and the
busy animation (32 x 32 GIF, eight frames, looping).

Run from this folder: python3 draw_online_icons.py
"""
import math
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "cursors"))
from draw_cursors import Picture  # noqa: E402  (shares the cursors' PNG writer)

FINAL = os.path.join(HERE, "final")
BIG = os.path.join(HERE, "32x32")


def thumb():
    p = Picture(16, 16)
    p.polygon([(5, 7), (8, 2), (10, 2), (10, 6), (14, 6), (14, 9), (12, 14), (5, 14)], 1)
    p.polygon([(1, 7), (4, 7), (4, 14), (1, 14)], 2)
    p.save(os.path.join(FINAL, "feedback_thumb.png"),
           {1: (250, 196, 60, 255), 2: (70, 110, 200, 255)}, rim_around=(1, 2))


def idea():
    p = Picture(16, 16)
    p.disc(7.5, 6, 5, 1)
    p.polygon([(5, 10), (10, 10), (10, 13), (5, 13)], 2)
    p.line(6, 14, 9, 14, 2)
    p.save(os.path.join(FINAL, "feedback_idea.png"),
           {1: (255, 230, 90, 255), 2: (120, 120, 130, 255)}, rim_around=(1, 2))


def bug():
    p = Picture(16, 16)
    for y in range(16):
        for x in range(16):
            if ((x - 7.5) / 4.0) ** 2 + ((y - 8.5) / 5.5) ** 2 <= 1:
                p.dot(x, y, 1)
    p.disc(7.5, 3, 2, 2)
    for y in (6, 9, 12):
        p.line(1, y - 1, 3, y, 2)
        p.line(12, y, 14, y - 1, 2)
    p.line(7.5, 5, 7.5, 13, 2)
    p.save(os.path.join(FINAL, "feedback_bug.png"),
           {1: (200, 50, 40, 255), 2: (30, 30, 30, 255)}, rim_around=(1,))


def gif_frame_codes(pixels):
    """Code stream of 3-bit codes for a 4-colour picture: a clear code before every two
    literals keeps every decoder at 3 bits, so no dictionary logic is needed."""
    codes = []
    for i in range(0, len(pixels), 2):
        codes.append(4)
        codes.extend(pixels[i:i + 2])
    codes.append(5)
    data, acc, bits = bytearray(), 0, 0
    for c in codes:
        acc |= c << bits
        bits += 3
        while bits >= 8:
            data.append(acc & 0xFF)
            acc >>= 8
            bits -= 8
    if bits:
        data.append(acc & 0xFF)
    out = bytearray([2])  # minimum code size
    for i in range(0, len(data), 255):
        block = data[i:i + 255]
        out += bytes([len(block)]) + block
    out += b"\x00"
    return bytes(out)


def loading():
    size, dots = 32, 8
    palette = [(255, 255, 255), (205, 205, 210), (140, 140, 150), (55, 60, 75)]
    gif = b"GIF89a" + struct.pack("<HHBBB", size, size, 0x81, 0, 0)
    gif += b"".join(bytes(c) for c in palette)
    gif += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"  # loop forever
    for frame in range(dots):
        pixels = [0] * (size * size)
        for d in range(dots):
            a = 2 * math.pi * d / dots - math.pi / 2
            cx, cy = 15.5 + 11 * math.cos(a), 15.5 + 11 * math.sin(a)
            age = (frame - d) % dots
            colour = 3 if age == 0 else 2 if age <= 2 else 1
            for y in range(size):
                for x in range(size):
                    if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= 3.2 ** 2:
                        pixels[y * size + x] = colour
        gif += b"\x21\xf9\x04" + struct.pack("<BHBB", 0x09, 8, 0, 0)  # restore, 80 ms, index 0 clear
        gif += b"\x2c" + struct.pack("<HHHHB", 0, 0, size, size, 0)
        gif += gif_frame_codes(pixels)
    gif += b"\x3b"
    with open(os.path.join(BIG, "loading.gif"), "wb") as f:
        f.write(gif)


def main():
    os.makedirs(FINAL, exist_ok=True)
    os.makedirs(BIG, exist_ok=True)
    thumb()
    idea()
    bug()
    loading()


if __name__ == "__main__":
    main()
