#!/usr/bin/python3
"""Decodes a recording of terminal output with pyte, an emulator that is not
ours, and prints the screen after each frame.

Input file: frames of a 4-byte little-endian length and that many bytes; the
length 0xFFFFFFFF starts a fresh 80 x 25 screen.  Output: for each frame 25
lines of 80 cells, each cell as six hex digits of the code point, then the
foreground, the background (ANSI colour numbers 0-7; the defaults after
SGR 0 count as white on black)
and the bold flag (0/1); then a line "cursor X Y" (0-based).

Run with /usr/bin/python3 (pyte is Debian's package).
"""

import struct
import sys

import pyte

NAMES = ["black", "red", "green", "brown", "blue", "magenta", "cyan", "white"]


def colour(name, default):
    return str(NAMES.index(name)) if name in NAMES else default


def main():
    data = open(sys.argv[1], "rb").read()
    out = sys.stdout
    screen = pyte.Screen(80, 25)
    stream = pyte.ByteStream(screen)
    pos = 0
    while pos < len(data):
        (length,) = struct.unpack_from("<I", data, pos)
        pos += 4
        if length == 0xFFFFFFFF:
            screen = pyte.Screen(80, 25)
            stream = pyte.ByteStream(screen)
            continue
        stream.feed(data[pos:pos + length])
        pos += length
        for y in range(25):
            line = screen.buffer[y]
            cells = []
            for x in range(80):
                ch = line[x]
                cp = ord(ch.data) if ch.data else 0
                cells.append("%06x%s%s%d" % (cp, colour(ch.fg, "7"), colour(ch.bg, "0"), 1 if ch.bold else 0))
            out.write("".join(cells) + "\n")
        out.write("cursor %d %d\n" % (screen.cursor.x, screen.cursor.y))


main()
