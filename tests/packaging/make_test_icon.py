#!/usr/bin/env python3
"""Writes an icon file unlike the default one: nine square 32-bit images
(16 to 256 pixels) in a diagonal two-colour pattern. A launcher built with
it as ICON must carry these very images, which tells them apart from the
generated default icon."""

import struct
import sys

SIZES = [16, 20, 24, 32, 40, 48, 64, 128, 256]


def image(size):
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for y in range(size):
        for x in range(size):
            # BGRA: orange above the diagonal, dark green below it.
            pixels += b"\x10\x80\xf0\xff" if x > y else b"\x20\x60\x10\xff"
    mask_row = ((size + 31) // 32) * 4
    return header + bytes(pixels) + bytes(mask_row * size)


def main():
    if len(sys.argv) != 3 or sys.argv[1] != "-o":
        print("usage: make_test_icon.py -o OUT.ico", file=sys.stderr)
        return 2
    images = [image(s) for s in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(images)
    with open(sys.argv[2], "wb") as f:
        f.write(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
