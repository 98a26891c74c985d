#!/usr/bin/env python3
"""Checks an example's picture: a PNG of the given size whose probe pixel does not show a colour
(the background, or what the pixel would show without the example's feature).

    check_png.py <file.png> <width> <height> <x> <y> <colour RRGGBB>

Exits 0 when it holds, 1 with the reason otherwise. Reads 8-bit RGB and RGBA PNGs, unfiltering the
rows itself, so the check needs nothing beyond the standard library."""

import struct
import sys
import zlib


def read_png(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError(f"unsupported PNG layout (depth {depth}, colour type {colour})")
    channels = 4 if colour == 6 else 3
    raw, stride = zlib.decompress(idat), width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b, c = previous[i], previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append(line)
        previous = line
    return width, height, lambda x, y: tuple(rows[y][x * channels:x * channels + 3])


def main(args):
    path, width, height, x, y, background = args[0], *map(int, args[1:5]), args[5]
    try:
        w, h, pixel = read_png(path)
    except (OSError, ValueError, TypeError, zlib.error) as error:
        print(f"{path}: {error}")
        return 1
    if (w, h) != (width, height):
        print(f"{path}: {w}x{h}, expected {width}x{height}")
        return 1
    probe, bg = pixel(x, y), tuple(bytes.fromhex(background))
    if max(abs(p - q) for p, q in zip(probe, bg)) <= 8:
        print(f"{path}: the pixel at ({x}, {y}) shows {background}")
        return 1
    print(f"{path}: {w}x{h}, pixel ({x}, {y}) = {bytes(probe).hex()}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
