#!/usr/bin/env python3
"""Draws the bundle's folder icon, Plugin.ico: five rounded level bars of the logo (a pluck settling into a
steady loop), shaded from violet to pink on a dark rounded square, at 16, 32, 48 and 256 pixels, each stored
as PNG inside the .ico. Standard library only."""
import math
import struct
import sys
import zlib

VIOLET = (0x7A, 0x2C, 0xFF)
PINK = (0xFF, 0x2B, 0xD6)
GROUND = (0x1B, 0x17, 0x2A)
BARS = [0.55, 0.95, 0.7, 0.5, 0.5]


def rounded_box(x, y, cx, cy, half_w, half_h, r):
    """Area share of the pixel centred on (x, y) inside a box with corners of radius r."""
    dx = max(0.0, abs(x - cx) - (half_w - r))
    dy = max(0.0, abs(y - cy) - (half_h - r))
    return min(1.0, max(0.0, 0.5 - (math.hypot(dx, dy) - r)))


def pixels(size):
    s = size / 16.0
    pitch = size * 0.72 / len(BARS)
    left = size * 0.14
    rows = []
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            x, y = px + 0.5, py + 0.5
            ground = rounded_box(x, y, size / 2, size / 2, size / 2, size / 2, 3 * s)
            bar = 0.0
            for i, height in enumerate(BARS):
                cx = left + (i + 0.5) * pitch
                half_h = max(pitch * 0.35, height * size * 0.36)
                bar = max(bar, rounded_box(x, y, cx, size / 2, pitch * 0.35, half_h, pitch * 0.35))
            t = px / max(1, size - 1)
            shade = [v0 + (v1 - v0) * t for v0, v1 in zip(VIOLET, PINK)]
            rgb = [round(g + (c - g) * bar) for g, c in zip(GROUND, shade)]
            row += bytes(rgb + [round(255 * ground)])
        rows.append(bytes(row))
    return b"".join(rows)


def png(size):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(pixels(size), 9)) + chunk(b"IEND", b""))


def main(path):
    images = [(size, png(size)) for size in (16, 32, 48, 256)]
    offset = 6 + 16 * len(images)
    out = struct.pack("<HHH", 0, 1, len(images))
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(out + b"".join(data for _, data in images))


if __name__ == "__main__":
    main(sys.argv[1])
