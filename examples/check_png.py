#!/usr/bin/env python3
"""Checks an example's picture: a PNG of the given size on which every probe holds.

    check_png.py <file.png> <width> <height> <probe>...

A probe names a pixel X,Y or a rectangle X0,Y0:X1,Y1 (corners included), then what must hold
there, on the pixel or the rectangle's mean colour:
    !RRGGBB    it does not show that colour (each channel within 8): the background, or what it
               shows without the example's feature
    >N         it is lit: its brightest channel is above N (0 to 255)
    <N         it is dark: its brightest channel is below N
    ~N         it is even: the luma of its pixels varies by at most N

Exits 0 when all hold, 1 with the reasons otherwise. Reads 8-bit RGB and RGBA PNGs, unfiltering the
rows itself, so the check needs nothing beyond the standard library."""

import re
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


def luma(rgb):
    return 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]


def failed_probe(probe, width, height, pixel):
    """None when the probe holds on the picture, else what the picture shows instead."""
    m = re.fullmatch(r"(\d+),(\d+)(?::(\d+),(\d+))?(?:!([0-9a-fA-F]{6})|([<>~])(\d+))", probe)
    if not m:
        raise ValueError(f"unknown probe {probe!r}")
    x0, y0 = int(m[1]), int(m[2])
    x1, y1 = (int(m[3]), int(m[4])) if m[3] else (x0, y0)
    if not (x0 <= x1 < width and y0 <= y1 < height):
        raise ValueError(f"probe {probe!r} is not a rectangle inside the picture")
    pixels = [pixel(x, y) for y in range(y0, y1 + 1) for x in range(x0, x1 + 1)]
    mean = tuple(round(sum(p[c] for p in pixels) / len(pixels)) for c in range(3))
    if m[5]:
        holds = max(abs(p - q) for p, q in zip(mean, bytes.fromhex(m[5]))) > 8
    elif m[6] == ">":
        holds = max(mean) > int(m[7])
    elif m[6] == "<":
        holds = max(mean) < int(m[7])
    else:
        lumas = [luma(p) for p in pixels]
        spread = max(lumas) - min(lumas)
        return None if spread <= int(m[7]) else f"luma varies by {spread:.0f}"
    return None if holds else f"shows {bytes(mean).hex()}"


def main(args):
    path, width, height, probes = args[0], int(args[1]), int(args[2]), args[3:]
    try:
        w, h, pixel = read_png(path)
        if (w, h) != (width, height):
            print(f"{path}: {w}x{h}, expected {width}x{height}")
            return 1
        faults = [f"{probe}: {fault}" for probe in probes if (fault := failed_probe(probe, w, h, pixel))]
    except (OSError, ValueError, TypeError, zlib.error) as error:
        print(f"{path}: {error}")
        return 1
    for fault in faults:
        print(f"{path}: probe {fault}")
    if not faults:
        print(f"{path}: {w}x{h}, {len(probes)} probe(s) hold")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
