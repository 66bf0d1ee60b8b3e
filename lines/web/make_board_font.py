#!/usr/bin/python3
"""The web page's board font: GNU Unifont, as Debian's fonts-unifont has
it, cut down to the glyphs the board sends (code page 437's 256 as the
web's UTF-8 shows them) and written as WOFF2 with Debian's
python3-fonttools (and python3-brotli), so that the page draws the screens
the way callers know them from the PC.

    lines/web/make_board_font.py [--check] [--source FONT]

Writes lines/web/page/board-font.woff2 (served with the page) and
lines/web/font/board-glyphs.txt (its code points, one a line).  The build
needs neither package: both files are kept in the repository, and the
tests say when they are not current.  --check writes nothing and exits 1
when either file differs from what it would make.
"""

import argparse
import io
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FONT = os.path.join(HERE, "page", "board-font.woff2")
GLYPHS = os.path.join(HERE, "font", "board-glyphs.txt")
SOURCE = "/usr/share/fonts/opentype/unifont/unifont.otf"

# Code page 437's pictures for its control bytes (0x01 to 0x1F) and 0x7F,
# which Python's codec keeps as controls; the rest is the codec's.
LOW = ("\u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a\u266b\u263c"
       "\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192\u2190\u221f\u2194\u25b2\u25bc")
HOUSE = "\u2302"


def board_code_points():
    points = set(ord(c) for c in LOW) | {ord(HOUSE)}
    for byte in list(range(0x20, 0x7F)) + list(range(0x80, 0x100)):
        points.add(ord(bytes([byte]).decode("cp437")))
    return sorted(points)


def make(source):
    from fontTools import subset
    from fontTools.ttLib import TTFont

    points = board_code_points()
    # The source's own date stays: the same font makes the same bytes.
    font = TTFont(source, recalcTimestamp=False)
    options = subset.Options()
    options.flavor = "woff2"
    options.layout_features = []
    options.name_IDs = ["*"]  # the copyright and licence names go along
    options.notdef_outline = True
    options.hinting = False
    # The source sets a Unicode range bit that this fontTools cannot
    # recompute; the ranges are left as they are.
    options.prune_unicode_ranges = False
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=points)
    subsetter.subset(font)
    font.flavor = "woff2"
    out = io.BytesIO()
    font.save(out, reorderTables=False)
    covered = sorted(set(font.getBestCmap()) & set(points))
    missing = sorted(set(points) - set(covered))
    if missing:
        raise SystemExit("the source has no glyph for %s" % ", ".join("U+%04X" % p for p in missing))
    text = "".join("%04X\n" % p for p in points)
    return out.getvalue(), text


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--source", default=SOURCE)
    args = parser.parse_args()
    font, glyphs = make(args.source)
    if args.check:
        stale = []
        for path, want, mode in [(FONT, font, "rb"), (GLYPHS, glyphs, "r")]:
            try:
                have = open(path, mode).read()
            except OSError:
                have = None
            if have != want:
                stale.append(os.path.relpath(path, os.path.dirname(os.path.dirname(HERE))))
        if stale:
            print("not current: %s (run lines/web/make_board_font.py)" % ", ".join(stale))
            return 1
        print("current")
        return 0
    with open(FONT, "wb") as f:
        f.write(font)
    with open(GLYPHS, "w") as f:
        f.write(glyphs)
    print("%s: %d bytes, %d glyphs" % (FONT, len(font), len(glyphs.split())))
    return 0


if __name__ == "__main__":
    sys.exit(main())
