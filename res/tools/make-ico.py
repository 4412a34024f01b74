#!/usr/bin/env python3
"""Writes a Windows icon file that holds the given PNG images as they are (an icon entry may be a
PNG since Windows Vista). Usage: make-ico.py OUT.ico IMAGE.png..."""
import struct
import sys


def main():
    out, images = sys.argv[1], sys.argv[2:]
    pngs = [open(path, "rb").read() for path in images]
    entries, offset = b"", 6 + 16 * len(pngs)
    for png in pngs:
        width, height = struct.unpack(">II", png[16:24])  # the IHDR chunk
        entries += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(png), offset)
        offset += len(png)
    with open(out, "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, len(pngs)) + entries + b"".join(pngs))


if __name__ == "__main__":
    main()
