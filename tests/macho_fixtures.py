#!/usr/bin/env python3
"""Writes, into OUT_DIR, what the Mach-O checks read that is made from the
universal files as built:
  <file>.x86_64, <file>.arm64   each slice of each FILE as a thin file, for
                                the checks that read one slice (and the
                                Mach-O check's fixture of a thin file)
  tampered.fat                  the first FILE with one bit of its arm64
                                slice's second page flipped after signing:
                                a signature that no longer holds

usage: macho_fixtures.py OUT_DIR FILE...
"""
import os
import struct
import sys

CPU_TYPES = {0x01000007: "x86_64", 0x0100000C: "arm64"}


def slices(data, path):
    """{arch: (offset, size)} of a universal file of x86_64 and arm64."""
    count, = struct.unpack_from(">I", data, 4)
    found = {}
    for i in range(count):
        cpu, _sub, offset, size, _align = struct.unpack_from(">iiIII", data, 8 + 20 * i)
        found[CPU_TYPES.get(cpu, hex(cpu))] = (offset, size)
    if set(found) != {"x86_64", "arm64"}:
        sys.exit(f"{path}: not a universal file of x86_64 and arm64 (slices {sorted(found)})")
    return found


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    out, files = sys.argv[1], sys.argv[2:]
    os.makedirs(out, exist_ok=True)
    for n, path in enumerate(files):
        data = bytearray(open(path, "rb").read())
        where = slices(data, path)
        for arch, (offset, size) in where.items():
            with open(os.path.join(out, f"{os.path.basename(path)}.{arch}"), "wb") as f:
                f.write(data[offset:offset + size])
        if n == 0:
            data[where["arm64"][0] + 4096 + 16] ^= 1
            with open(os.path.join(out, "tampered.fat"), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
