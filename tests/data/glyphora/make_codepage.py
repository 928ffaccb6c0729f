#!/usr/bin/env python3
"""make_codepage.py <codec> <file>: writes the codepage file of an 8-bit codec of
python's, 256 big-endian 16-bit code points, one per byte value; a byte the codec
leaves undefined maps to 0."""
import struct
import sys

codec, path = sys.argv[1], sys.argv[2]
points = []
for byte in range(256):
    try:
        points.append(ord(bytes([byte]).decode(codec)))
    except UnicodeDecodeError:
        points.append(0)
with open(path, "wb") as out:
    out.write(struct.pack(">256H", *points))
