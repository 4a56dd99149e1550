#!/usr/bin/env python3
"""Draws the 600 x 100 logo: a row of rounded level bars shaped like a plucked sound that settles into a
steady loop, shaded from violet to pink, on a transparent ground. Standard library only."""
import math
import struct
import sys
import zlib

WIDTH, HEIGHT = 600, 100
BARS = 40
PITCH = WIDTH / BARS
BAR_WIDTH = 8.0
VIOLET = (0x7A, 0x2C, 0xFF)
PINK = (0xFF, 0x2B, 0xD6)


def bar_height(i):
    t = i / (BARS - 1)
    attack = min(1.0, t / 0.08)
    decay = 0.42 + 0.58 * math.exp(-max(0.0, t - 0.08) * 5.0)
    wobble = 0.82 + 0.18 * math.sin(i * 1.7) * math.sin(i * 0.45 + 0.6)
    return max(BAR_WIDTH, (HEIGHT - 8) * attack * decay * wobble)


def coverage(px, py, cx, half_h):
    """Area share of pixel (px, py) inside a vertical capsule centred on (cx, HEIGHT / 2)."""
    r = BAR_WIDTH / 2
    x, y = px + 0.5 - cx, py + 0.5 - HEIGHT / 2
    straight = max(0.0, half_h - r)
    dy = max(0.0, abs(y) - straight)
    distance = math.hypot(x, dy) - r
    return min(1.0, max(0.0, 0.5 - distance))


def main(path):
    rows = []
    heights = [bar_height(i) for i in range(BARS)]
    for py in range(HEIGHT):
        row = bytearray([0])
        for px in range(WIDTH):
            i = min(BARS - 1, int(px / PITCH))
            cx = (i + 0.5) * PITCH
            a = coverage(px, py, cx, heights[i] / 2)
            t = px / (WIDTH - 1)
            rgb = [round(v0 + (v1 - v0) * t) for v0, v1 in zip(VIOLET, PINK)]
            row += bytes(rgb + [round(255 * a)])
        rows.append(bytes(row))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as out:
        out.write(png)


if __name__ == "__main__":
    main(sys.argv[1])
