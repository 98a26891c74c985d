#!/usr/bin/env python3
"""Writes the surface maps of the normal-map and parallax recipe from one height field, as
normal-map tools do: a 4 x 4 grid of bevelled tiles, 128 x 128 pixels, repeating at its edges.

    tiles_normal.png  tangent-space normal map: n = normalize(-dh/dx, dh/dy, 1/strength) with y
                      pointing to the top of the picture, stored as (n + 1) / 2; flat is (128, 128, 255)
    tiles_depth.png   depth map: white is deep (the grooves), black the tiles' tops
    tiles_colour.png  the tiles' colour: warm tiles, dark grooves

Run it in this folder: python3 make_surface_maps.py"""

import math
import struct
import zlib

SIZE, TILE, BEVEL, STRENGTH = 128, 32, 5.0, 3.0


def height(x, y):
    x, y = x % SIZE, y % SIZE
    u, v = x % TILE + 0.5, y % TILE + 0.5
    edge = min(u, TILE - u, v, TILE - v) - 1.0
    t = max(0.0, min(1.0, edge / BEVEL))
    return t * t * (3 - 2 * t)


def write_png(name, pixels):
    rows = b"".join(b"\0" + bytes(c for p in pixels[y * SIZE:(y + 1) * SIZE] for c in p) for y in range(SIZE))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(name, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def main():
    normal, depth, colour = [], [], []
    for y in range(SIZE):
        for x in range(SIZE):
            dx = (height(x + 1, y) - height(x - 1, y)) / 2
            # Rows run down the picture; the map's y points up.
            dy = (height(x, y - 1) - height(x, y + 1)) / 2
            n = (-dx * STRENGTH, -dy * STRENGTH, 1.0)
            length = math.sqrt(sum(c * c for c in n))
            normal.append(tuple(round((c / length + 1) / 2 * 255) for c in n))
            h = height(x, y)
            depth.append((round((1 - h) * 255),) * 3)
            colour.append(tuple(round(g + (t - g) * h) for g, t in zip((60, 45, 40), (205, 140, 90))))
    write_png("tiles_normal.png", normal)
    write_png("tiles_depth.png", depth)
    write_png("tiles_colour.png", colour)


if __name__ == "__main__":
    main()
