#!/usr/bin/env python3
"""Makes the bundled sample images with nothing but the standard library.

Each picture is asymmetric and coloured so that a flipped image or swapped
red and blue shows at a glance:
  testcard.png        96 x 64 RGB: a red "F" on blue, distinct corner marks
  gradient-alpha.png  64 x 64 RGBA: colours across, transparency down
  grey.png            64 x 48 grey ramp with a white block at the top left
  palette.png         64 x 48, a 16-colour palette at 4 bits an index
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def write_png(name, width, height, colour_type, depth, rows, plte=None):
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0)
    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
    if plte is not None:
        data += chunk(b"PLTE", bytes(c for entry in plte for c in entry))
    data += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(os.path.join(HERE, name), "wb") as out:
        out.write(data)


def testcard():
    width, height = 96, 64
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            colour = (20, 40, 160 + x // 2)  # blue, lighter to the right
            in_f = (16 <= x < 24 and 8 <= y < 56) or (16 <= x < 56 and 8 <= y < 16) or (16 <= x < 44 and 28 <= y < 36)
            if in_f:
                colour = (230, 30, 30)
            corners = {(0, 0): (255, 0, 0), (1, 0): (0, 255, 0), (0, 1): (0, 0, 255), (1, 1): (255, 255, 255)}
            corner = (x >= width - 6, y >= height - 6)
            if (x < 6 or x >= width - 6) and (y < 6 or y >= height - 6):
                colour = corners[(int(corner[0]), int(corner[1]))]
            row.extend(colour)
        rows.append(row)
    write_png("testcard.png", width, height, 2, 8, rows)


def gradient_alpha():
    size = 64
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            row.extend((x * 4, 255 - x * 4, (x * 8 + y * 2) % 256, 255 - y * 4))
        rows.append(row)
    write_png("gradient-alpha.png", size, size, 6, 8, rows)


def grey():
    width, height = 64, 48
    rows = []
    for y in range(height):
        rows.append([255 if x < 12 and y < 8 else (x * 4 + y) % 256 for x in range(width)])
    write_png("grey.png", width, height, 0, 8, rows)


def palette():
    width, height = 64, 48
    plte = [((i * 53) % 256, (i * 97 + 40) % 256, (255 - i * 16) % 256) for i in range(16)]
    rows = []
    for y in range(height):
        indices = [((x // 8) + (y // 12) * 4) % 16 if not (x < 8 and y < 8) else 0 for x in range(width)]
        rows.append([indices[x] << 4 | indices[x + 1] for x in range(0, width, 2)])
    write_png("palette.png", width, height, 3, 4, rows, plte)


if __name__ == "__main__":
    testcard()
    gradient_alpha()
    grey()
    palette()
