#!/usr/bin/python3
"""Prints a PNG's size and pixels, for tests that check a picture the
program drew: the first line "WIDTH HEIGHT", then one line per pixel row,
each pixel six hex digits of red, green and blue.

Reads the PNG itself (zlib only): 8-bit grey, RGB and RGBA, and palettes of
1, 2, 4 or 8 bits, without interlacing; every row filter.
"""

import struct
import sys
import zlib


def fail(message):
    sys.stderr.write("png_pixels: " + message + "\n")
    sys.exit(1)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def main():
    data = open(sys.argv[1], "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail("not a PNG")
    pos = 8
    header = None
    palette = []
    compressed = b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = [body[i:i + 3] for i in range(0, len(body), 3)]
        elif kind == b"IDAT":
            compressed += body
        elif kind == b"IEND":
            break
    if header is None:
        fail("no IHDR")
    width, height, depth, colour, _, _, interlace = header
    if interlace:
        fail("interlaced")
    channels = {0: 1, 2: 3, 3: 1, 6: 4}.get(colour)
    if channels is None or (colour != 3 and depth != 8):
        fail("colour type %d, depth %d" % (colour, depth))
    bits = channels * depth
    stride = (width * bits + 7) // 8
    step = max(1, bits // 8)
    raw = zlib.decompress(compressed)
    out = [f"{width} {height}"]
    previous = bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind = raw[start]
        row = bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            a = row[i - step] if i >= step else 0
            b = previous[i]
            c = previous[i - step] if i >= step else 0
            if kind == 1:
                row[i] = (row[i] + a) & 255
            elif kind == 2:
                row[i] = (row[i] + b) & 255
            elif kind == 3:
                row[i] = (row[i] + (a + b) // 2) & 255
            elif kind == 4:
                row[i] = (row[i] + paeth(a, b, c)) & 255
        previous = row
        pixels = []
        for x in range(width):
            if colour == 3:
                per_byte = 8 // depth
                byte = row[x // per_byte]
                shift = 8 - depth * (x % per_byte + 1)
                rgb = palette[(byte >> shift) & ((1 << depth) - 1)]
            elif colour == 0:
                rgb = bytes([row[x]] * 3)
            else:
                rgb = row[x * channels:x * channels + 3]
            pixels.append(bytes(rgb).hex())
        out.append("".join(pixels))
    sys.stdout.write("\n".join(out) + "\n")


main()
