#!/usr/bin/env python3
"""Writes lyrscan.ico: one 32 x 32 image of 16 colours, a note on a page.

The icon is checked in; run this again only to change it:
    python3 resources/make_icon.py resources/lyrscan.ico
"""
import struct
import sys

SIZE = 32
# The 16 colours of the standard VGA palette, as (red, green, blue).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
TRANSPARENT, BORDER, PAGE, NOTE, LINE = None, 0, 15, 4, 7


def pixel(x, y):
    """Colour index of (x, y), y from the top; None where the icon is clear."""
    if not (3 <= x <= 28 and 1 <= y <= 30):
        return TRANSPARENT
    if x in (3, 28) or y in (1, 30):
        return BORDER
    # The note head: an ellipse, and the stem with its flag.
    dx, dy = (x - 12) / 4.5, (y - 23) / 3.2
    if dx * dx + dy * dy <= 1.0:
        return NOTE
    if x in (16, 17) and 7 <= y <= 22:
        return NOTE
    if 18 <= x <= 21 and 7 + (x - 18) <= y <= 9 + (x - 18):
        return NOTE
    if y in (6, 12, 18) and 6 <= x <= 25:
        return LINE
    return PAGE


def icon_bytes():
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    xor = bytearray()
    mask = bytearray()
    for row in reversed(rows):  # bitmaps are stored bottom-up
        for x in range(0, SIZE, 2):
            high = rows_index(row[x])
            low = rows_index(row[x + 1])
            xor.append(high << 4 | low)
        bits = 0
        for x in range(SIZE):
            bits = bits << 1 | (row[x] is TRANSPARENT)
        mask += struct.pack(">I", bits)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, 4, 0, len(xor) + len(mask), 0, 0, 16, 0)
    image = header + palette + bytes(xor) + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


def rows_index(colour):
    return 0 if colour is TRANSPARENT else colour


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as out:
        out.write(icon_bytes())
