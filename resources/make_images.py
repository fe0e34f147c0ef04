#!/usr/bin/env python3
"""Makes the program's bitmaps: the tool bar image and the icons' PNG sizes.

Run by hand after changing a picture here or an SVG beside it; the build uses the committed
files. The tool bar and the 16-pixel icons are pixel art drawn below (a vector picture blurs at
that size); the larger icons are the SVGs rendered with rsvg-convert (Debian's librsvg2-bin).
Only the standard library is used otherwise.
"""

import os
import struct
import subprocess
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# The 16 colours of the classic VGA palette, in the order of the colour table.
VGA = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
# Letters of the tool bar's pixel art for the palette's entries. "." is the button face (entry 7),
# which the bar treats as transparent, so no image may use it for a visible pixel.
VGA_KEYS = {
    "K": 0, "m": 1, "G": 2, "O": 3, "N": 4, "P": 5, "T": 6, ".": 7,
    "D": 8, "R": 9, "L": 10, "Y": 11, "B": 12, "M": 13, "C": 14, "W": 15,
}

TOOL_WIDTH, TOOL_HEIGHT = 16, 15


def overlay(grid, part, left, top):
    """Draws part over grid at (left, top); spaces in part leave the pixel as it was."""
    rows = [list(row) for row in grid]
    for y, line in enumerate(part):
        for x, key in enumerate(line):
            if key != " ":
                rows[top + y][left + x] = key
    return ["".join(row) for row in rows]


QUESTION = [
    " NNNN ",
    "NN  NN",
    "    NN",
    "   NN ",
    "  NN  ",
    "  NN  ",
    "      ",
    "  NN  ",
]

# Save As: a disk whose label is a film frame.
SAVE_AS = [
    "................",
    "..KKKKKKKKKKKK..",
    "..KNKWKWKWKWKNK.",
    "..KNKCCCCCCYKNK.",
    "..KNKCCCCCCCKNK.",
    "..KNKCCGCCCCKNK.",
    "..KNKGGGGCGGKNK.",
    "..KNKWKWKWKWKNK.",
    "..KNNNNNNNNNNNK.",
    "..KNNNNNNNNNNNK.",
    "..KNNWWWWWWWNNK.",
    "..KNNWWWWNNWNNK.",
    "..KNNWWWWNNWNNK.",
    "..KKKKKKKKKKKKK.",
    "................",
]

# Stop: a red square.
STOP = [
    "................",
    "................",
    "..mmmmmmmmmmm...",
    "..mRRRRRRRRRm...",
    "..mRRRRRRRRRm...",
    "..mRRRRRRRRRm...",
    "..mRRRRRRRRRm...",
    "..mRRRRRRRRRm...",
    "..mRRRRRRRRRm...",
    "..mRRRRRRRRRm...",
    "..mRRRRRRRRRm...",
    "..mRRRRRRRRRm...",
    "..mmmmmmmmmmm...",
    "................",
    "................",
]

# Format: a picture with arrows along its width and its height.
FORMAT = [
    "................",
    ".KKKKKKKKKK..N..",
    ".KCCCCCCYCK.NNN.",
    ".KCCCCCCCCK..N..",
    ".KCCCCCCCCK..N..",
    ".KCCGCCCCCK..N..",
    ".KCGGGCCGCK..N..",
    ".KGGGGGGGGK..N..",
    ".KGGGGGGGGK.NNN.",
    ".KKKKKKKKKK..N..",
    "................",
    "..N......N......",
    ".NNNNNNNNNN.....",
    "..N......N......",
    "................",
]

# Source: a film camera with its two reels.
SOURCE = [
    "................",
    "..KKK...KKK.....",
    ".KDWDK.KDWDK....",
    ".KWKWK.KWKWK....",
    ".KDWDK.KDWDK....",
    "..KKK...KKK.....",
    ".KKKKKKKKKKK....",
    ".KDDDDDDDDDK..KK",
    ".KDRDDDDDDDKKKNK",
    ".KDDDDDDDDDKNNNK",
    ".KDDDDDDDDDKKKNK",
    ".KDDDDDDDDDK..KK",
    ".KKKKKKKKKKK....",
    "................",
    "................",
]

# Print: a printer with a sheet in it.
PRINT = [
    "................",
    "....KKKKKKKK....",
    "....KWWWWWWK....",
    "....KWKKKKWK....",
    "....KWWWWWWK....",
    "....KWKKKWWK....",
    "..KKKKKKKKKKKK..",
    ".KWWWWWWWWWWWWK.",
    ".KDDDDDDDDDDLDK.",
    ".KDDDDDDDDDDDDK.",
    ".KKKKKKKKKKKKKK.",
    "..KWWWWWWWWWWK..",
    "..KKKKKKKKKKKK..",
    "................",
    "................",
]

# About: a question mark in a speech balloon.
ABOUT = overlay([
    "....KKKKKKKK....",
    "..KKWWWWWWWWKK..",
    ".KWWWWWWWWWWWWK.",
    ".KWWWWWWWWWWWWK.",
    ".KWWWWWWWWWWWWK.",
    ".KWWWWWWWWWWWWK.",
    ".KWWWWWWWWWWWWK.",
    ".KWWWWWWWWWWWWK.",
    ".KWWWWWWWWWWWWK.",
    "..KKWWWWWWWWKK..",
    "...KWWKKKKKK....",
    "..KWWK..........",
    "..KWK...........",
    "..KK............",
    "................",
], QUESTION, 5, 1)

# Context help: the pointer with a question mark.
CONTEXT_HELP = overlay([
    "................",
    ".K..............",
    ".KK.............",
    ".KWK............",
    ".KWWK...........",
    ".KWWWK..........",
    ".KWWWWK.........",
    ".KWWWWWK........",
    ".KWWWKKKK.......",
    ".KWKWWK.........",
    ".KK.KWWK........",
    ".....KWWK.......",
    "......KK........",
    "................",
    "................",
], QUESTION, 9, 3)

TOOLBAR = [SAVE_AS, STOP, FORMAT, SOURCE, PRINT, ABOUT, CONTEXT_HELP]

# The 16-pixel icons, in colours of their own; a space is transparent.
PROGRAM_16_COLOURS = {
    "d": (0x2f, 0x34, 0x3b, 255), "s": (0xec, 0xef, 0xf2, 255), "k": (0x11, 0x14, 0x18, 255),
    "g": (0xd6, 0xdb, 0xe1, 255), "G": (0x7d, 0x86, 0x92, 255), "c": (0x7f, 0xd0, 0xff, 255),
    "w": (0xff, 0xff, 0xff, 255), "b": (0x24, 0x74, 0xd6, 255), "B": (0x0f, 0x3a, 0x8a, 255),
    "r": (0xe5, 0x32, 0x2d, 255),
}
PROGRAM_16 = [
    "                ",
    "                ",
    " dddddddddddddd ",
    "dssddkkkkkkddssd",
    "ddddkggggggkdddd",
    "dddkggccbbgGkddd",
    "dddkgcwbbbbGkddd",
    "dddkgcbbbbBGkrrd",
    "dddkgbbbbBBGkrrd",
    "dddkgbbbBBBGkddd",
    "dddkggbBBBGGkddd",
    "ddddkGGGGGGkdddd",
    "dssddkkkkkkddssd",
    " dddddddddddddd ",
    "                ",
    "                ",
]

DOCUMENT_16_COLOURS = {
    "o": (0x5d, 0x65, 0x70, 255), "w": (0xff, 0xff, 0xff, 255), "e": (0xc4, 0xcb, 0xd3, 255),
    "l": (0x9a, 0xa3, 0xad, 255), "k": (0x23, 0x27, 0x2d, 255), "s": (0xec, 0xef, 0xf2, 255),
    "c": (0x5f, 0xb8, 0xff, 255), "b": (0x1f, 0x6c, 0xcf, 255), "g": (0x2f, 0x9e, 0x44, 255),
    "y": (0xff, 0xd4, 0x3b, 255),
}
DOCUMENT_16 = [
    "  ooooooooo     ",
    "  owwwwwwwoo    ",
    "  owwwwwwwoeo   ",
    "  owllllwwoeeo  ",
    "  owwwwwwwoooo  ",
    "  owllllllllwo  ",
    "  owwwwwwwwwwo  ",
    "  okskskksksko  ",
    "  okccccccyyko  ",
    "  okbbbbbbyyko  ",
    "  okbbgbbbbbko  ",
    "  okbgggbbgbko  ",
    "  okggggggggko  ",
    "  okskskksksko  ",
    "  owwwwwwwwwwo  ",
    "  oooooooooooo  ",
]


def check_grid(name, grid, width, height, keys):
    if len(grid) != height or any(len(row) != width for row in grid):
        sys.exit(f"{name}: not {width} x {height}")
    unknown = {key for row in grid for key in row} - set(keys)
    if unknown:
        sys.exit(f"{name}: unknown colours {sorted(unknown)}")


def write_toolbar_bmp(path):
    """A 4-bit BMP: the seven images side by side, rows bottom-up."""
    for index, image in enumerate(TOOLBAR):
        check_grid(f"tool bar image {index}", image, TOOL_WIDTH, TOOL_HEIGHT, VGA_KEYS)
    width, height = TOOL_WIDTH * len(TOOLBAR), TOOL_HEIGHT
    row_bytes = (width * 4 + 31) // 32 * 4
    pixels = bytearray()
    for y in reversed(range(height)):
        line = "".join(image[y] for image in TOOLBAR)
        row = bytearray(row_bytes)
        for x, key in enumerate(line):
            row[x // 2] |= VGA_KEYS[key] << (4 if x % 2 == 0 else 0)
        pixels += row
    colours = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in VGA)
    offset = 14 + 40 + len(colours)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 4, 0, len(pixels), 0, 0, 16, 16)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    with open(path, "wb") as out:
        out.write(header + info + colours + pixels)


def png_chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def write_png(path, grid, colours):
    check_grid(os.path.basename(path), grid, len(grid[0]), len(grid), set(colours) | {" "})
    raw = bytearray()
    for row in grid:
        raw.append(0)  # no filter
        for key in row:
            raw += bytes(colours.get(key, (0, 0, 0, 0)))
    header = struct.pack(">IIBBBBB", len(grid[0]), len(grid), 8, 6, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) +
                  png_chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + png_chunk(b"IEND", b""))


def render_svg(svg, size, path):
    subprocess.run(["rsvg-convert", "-w", str(size), "-h", str(size), "-o", path, svg],
                   check=True)


def main():
    icons = os.path.join(HERE, "icons")
    write_toolbar_bmp(os.path.join(HERE, "toolbar.bmp"))
    write_png(os.path.join(icons, "corvane-16.png"), PROGRAM_16, PROGRAM_16_COLOURS)
    write_png(os.path.join(icons, "document-16.png"), DOCUMENT_16, DOCUMENT_16_COLOURS)
    for size in (22, 24, 32, 48, 64, 128, 256):
        render_svg(os.path.join(icons, "corvane.svg"), size,
                   os.path.join(icons, f"corvane-{size}.png"))
    for size in (32, 48):
        render_svg(os.path.join(icons, "document.svg"), size,
                   os.path.join(icons, f"document-{size}.png"))


if __name__ == "__main__":
    main()
