#!/usr/bin/python3
"""Decodes a recording of terminal output with pyte, an emulator that is not
ours (it defers the wrap after the last column, as VT terminals do), and
prints the screen after each frame.

Input file: frames of a 4-byte little-endian length and that many bytes.
The length 0xFFFFFFFF (UTF-8) or 0xFEFFFFFF (code page 437), followed by the
window's columns and rows as 2-byte little-endian numbers, starts a fresh
screen of that size.  In code page 437 every byte is a glyph but the eight
that BBS terminals take as controls.

Output: for each frame the form's rows (the top left 80 x 25 cells, or what
of them the window holds), each cell as six hex digits of the code point,
then the foreground, the background (ANSI colour numbers 0-7; the defaults
after SGR 0 count as white on black) and the bold flag (0/1); then a line
"outside N", the number of cells outside the form that are not a blank on
black; then a line "cursor X Y" (0-based).

Run with /usr/bin/python3 (pyte is Debian's package).
"""

import struct
import sys

import pyte

NAMES = ["black", "red", "green", "brown", "blue", "magenta", "cyan", "white"]
FORM_COLS = 80
FORM_ROWS = 25
UTF8 = 0xFFFFFFFF
CP437 = 0xFEFFFFFF

# The glyphs of the bytes below 32 and of 127 in code page 437.
LOW_GLYPHS = (" \u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a\u266b\u263c"
              "\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192\u2190\u221f\u2194\u25b2\u25bc")
CONTROLS = {7, 8, 10, 12, 13, 22, 25, 27}


def cp437_text(data):
    out = []
    for b in data:
        if b in CONTROLS:
            out.append(chr(b))
        elif b < 32:
            out.append(LOW_GLYPHS[b])
        elif b == 127:
            out.append("\u2302")
        else:
            out.append(bytes([b]).decode("cp437"))
    return "".join(out)


def colour(name, default):
    return str(NAMES.index(name)) if name in NAMES else default


def main():
    data = open(sys.argv[1], "rb").read()
    out = sys.stdout
    cols, rows = FORM_COLS, FORM_ROWS
    screen = pyte.Screen(cols, rows)
    stream = pyte.ByteStream(screen)
    cp437 = False
    pos = 0
    while pos < len(data):
        (length,) = struct.unpack_from("<I", data, pos)
        pos += 4
        if length in (UTF8, CP437):
            cols, rows = struct.unpack_from("<HH", data, pos)
            pos += 4
            cp437 = length == CP437
            screen = pyte.Screen(cols, rows)
            stream = pyte.Stream(screen) if cp437 else pyte.ByteStream(screen)
            continue
        chunk = data[pos:pos + length]
        pos += length
        stream.feed(cp437_text(chunk) if cp437 else chunk)
        outside = 0
        for y in range(rows):
            line = screen.buffer[y]
            cells = []
            for x in range(cols):
                ch = line[x]
                if x >= FORM_COLS or y >= FORM_ROWS:
                    if ch.data != " " or colour(ch.bg, "0") != "0":
                        outside += 1
                    continue
                cp = ord(ch.data) if ch.data else 0
                cells.append("%06x%s%s%d" % (cp, colour(ch.fg, "7"), colour(ch.bg, "0"), 1 if ch.bold else 0))
            if y < FORM_ROWS:
                out.write("".join(cells) + "\n")
        out.write("outside %d\n" % outside)
        out.write("cursor %d %d\n" % (screen.cursor.x, screen.cursor.y))


main()
