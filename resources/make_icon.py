#!/usr/bin/env python3
"""Draws the program's icon and writes it as a .ico file.

The picture: two arrows swapping places, a blue one pointing right above an
orange one (yellow in 16 colours) pointing left, each with a dark outline, on
a transparent ground.
The file holds two 32x32 images, one with 16 colours (4 bits per pixel) and
one with 256 colours (8 bits per pixel, the arrows shaded top to bottom).

Standard library only, and the output depends on nothing but this file, so
every build gets the same bytes.

Usage: make_icon.py OUTPUT.ico
"""

import struct
import sys

SIZE = 32

# The 16 colours of the classic Windows palette, as (red, green, blue).
VGA = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
VGA_BLACK, VGA_NAVY, VGA_OLIVE, VGA_BLUE, VGA_YELLOW, VGA_WHITE = 0, 4, 3, 12, 11, 15

# What each pixel is: nothing, outline, or the body of an arrow.
EMPTY, OUTLINE, BLUE_ARROW, ORANGE_ARROW = range(4)


def in_right_arrow(x, y, top):
    """An arrow pointing right whose head spans rows top..top+12."""
    mid = top + 6
    if 3 <= x <= 18 and mid - 2 <= y <= mid + 2:      # shaft
        return True
    if 17 <= x <= 28:                                  # head
        half = (28 - x) * 6 // 11
        return abs(y - mid) <= half
    return False


def shape(x, y):
    """What the picture has at (x, y), counted from the top left corner."""
    if in_right_arrow(x, y, 2):
        return BLUE_ARROW
    if in_right_arrow(SIZE - 1 - x, y, 17):           # mirrored: points left
        return ORANGE_ARROW
    return EMPTY


def draw():
    """Rows of the picture, top row first, with a one-pixel outline added."""
    body = [[shape(x, y) for x in range(SIZE)] for y in range(SIZE)]
    pixels = [row[:] for row in body]
    for y in range(SIZE):
        for x in range(SIZE):
            if body[y][x] != EMPTY:
                continue
            for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                nx, ny = x + dx, y + dy
                if 0 <= nx < SIZE and 0 <= ny < SIZE and body[ny][nx] != EMPTY:
                    pixels[y][x] = OUTLINE
                    break
    return pixels


def palette_8bpp():
    """The 16 classic colours, then a blue ramp and an orange ramp."""
    colours = list(VGA)
    for i in range(SIZE):                          # indices 16..47
        colours.append((0x20 + i * 2, 0x60 + i * 4, 0xFF - i * 3))
    for i in range(SIZE):                          # indices 48..79
        colours.append((0xFF - i * 2, 0xC0 - i * 3, 0x30 + i))
    colours += [(0, 0, 0)] * (256 - len(colours))
    return colours


def index_4bpp(kind, y):
    if kind == BLUE_ARROW:
        return VGA_BLUE if y < 9 else VGA_NAVY
    if kind == ORANGE_ARROW:
        return VGA_YELLOW if y < 24 else VGA_OLIVE
    return VGA_BLACK                              # outline, and the ground


def index_8bpp(kind, y):
    if kind == BLUE_ARROW:
        return 16 + y * 2                          # rows 2..14 of the ramp
    if kind == ORANGE_ARROW:
        return 48 + (y - 17) * 2
    return VGA_BLACK


def dib(pixels, bits, palette, index):
    """One icon image: header, palette, colour bits, then the AND mask."""
    colour_row = (SIZE * bits + 31) // 32 * 4
    mask_row = (SIZE + 31) // 32 * 4
    image = bytearray()
    mask = bytearray()
    for y in reversed(range(SIZE)):               # bottom row first
        row = pixels[y]
        values = [index(kind, y) for kind in row]
        line = bytearray()
        if bits == 4:
            for x in range(0, SIZE, 2):
                line.append(values[x] << 4 | values[x + 1])
        else:
            line.extend(values)
        image += line.ljust(colour_row, b"\0")
        bitsline = bytearray(mask_row)
        for x, kind in enumerate(row):
            if kind == EMPTY:                     # transparent
                bitsline[x // 8] |= 0x80 >> (x % 8)
        mask += bitsline
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, bits, 0,
                         len(image) + len(mask), 0, 0, 0, 0)
    rgbquads = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    return header + rgbquads + bytes(image) + bytes(mask)


def icon_file():
    pixels = draw()
    images = [
        (16, 4, dib(pixels, 4, VGA, index_4bpp)),
        (0, 8, dib(pixels, 8, palette_8bpp(), index_8bpp)),
    ]
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for colours, bits, data in images:
        out += struct.pack("<BBBBHHII", SIZE, SIZE, colours, 0, 1, bits,
                           len(data), offset)
        offset += len(data)
    for _, _, data in images:
        out += data
    return bytes(out)


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: make_icon.py OUTPUT.ico\n")
        return 2
    with open(argv[1], "wb") as f:
        f.write(icon_file())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
