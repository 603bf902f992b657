#!/usr/bin/env python3
"""Writes the Mach-O check's fixtures that are made from a good universal
file, into OUT_DIR:
  tampered.fat   the file with one bit of its arm64 slice's second page
                 flipped after signing (a signature that no longer holds)
  x86_64-only    its x86_64 slice alone, a thin file

usage: macho_fixtures.py UNIVERSAL_FILE OUT_DIR
"""
import os
import struct
import sys

CPU_TYPES = {0x01000007: "x86_64", 0x0100000C: "arm64"}


def slices(data):
    """{arch: (offset, size)} of a universal file."""
    count, = struct.unpack_from(">I", data, 4)
    found = {}
    for i in range(count):
        cpu, _sub, offset, size, _align = struct.unpack_from(">iiIII", data, 8 + 20 * i)
        found[CPU_TYPES.get(cpu, hex(cpu))] = (offset, size)
    return found


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source, out = sys.argv[1:]
    data = bytearray(open(source, "rb").read())
    where = slices(data)
    if "x86_64" not in where or "arm64" not in where:
        sys.exit(f"{source}: not a universal file of x86_64 and arm64 (slices {sorted(where)})")
    os.makedirs(out, exist_ok=True)
    offset, size = where["x86_64"]
    with open(os.path.join(out, "x86_64-only"), "wb") as f:
        f.write(data[offset:offset + size])
    offset, _size = where["arm64"]
    data[offset + 4096 + 16] ^= 1
    with open(os.path.join(out, "tampered.fat"), "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
