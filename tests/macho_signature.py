#!/usr/bin/env python3
"""Checks that one slice of a (universal) Mach-O file carries an embedded
code signature whose code directory hashes every page of the slice as it
stands: what Apple Silicon's kernel checks before it runs a page. A slice
whose bytes changed after signing (a tool that rewrites it while making the
universal file, say) fails here as it would there.

usage: macho_signature.py FILE ARCH
"""
import hashlib
import struct
import sys

FAT_MAGIC = 0xCAFEBABE
MH_MAGIC_64 = 0xFEEDFACF
LC_CODE_SIGNATURE = 0x1D
CPU_TYPES = {"x86_64": 0x01000007, "arm64": 0x0100000C}
CSMAGIC_EMBEDDED_SIGNATURE = 0xFADE0CC0
CSMAGIC_CODEDIRECTORY = 0xFADE0C02
CSSLOT_CODEDIRECTORY = 0
HASHES = {1: hashlib.sha1, 2: hashlib.sha256}


class Failure(Exception):
    pass


def slice_of(data, arch):
    """The bytes of the ARCH slice (the whole file if it is thin)."""
    (magic,) = struct.unpack_from(">I", data, 0)
    if magic == FAT_MAGIC:
        (count,) = struct.unpack_from(">I", data, 4)
        for i in range(count):
            cpu, _sub, offset, size, _align = struct.unpack_from(">iiIII", data, 8 + 20 * i)
            if cpu == CPU_TYPES[arch]:
                return data[offset:offset + size]
        raise Failure(f"no {arch} slice")
    if struct.unpack_from("<I", data, 0)[0] != MH_MAGIC_64:
        raise Failure("not a 64-bit Mach-O file")
    if struct.unpack_from("<i", data, 4)[0] != CPU_TYPES[arch]:
        raise Failure(f"a thin file, not for {arch}")
    return data


def code_signature(image):
    """(offset, size) of the signature named by LC_CODE_SIGNATURE."""
    ncmds, = struct.unpack_from("<I", image, 16)
    at = 32
    for _ in range(ncmds):
        cmd, size = struct.unpack_from("<II", image, at)
        if cmd == LC_CODE_SIGNATURE:
            return struct.unpack_from("<II", image, at + 8)
        at += size
    raise Failure("carries no code signature, which Apple Silicon needs")


def check(image):
    offset, size = code_signature(image)
    if offset + size > len(image):
        raise Failure("its code signature runs past the end of the slice")
    blob = image[offset:offset + size]
    magic, _length, count = struct.unpack_from(">III", blob, 0)
    if magic != CSMAGIC_EMBEDDED_SIGNATURE:
        raise Failure(f"its code signature is no embedded signature (magic {magic:#x})")
    directory = None
    for i in range(count):
        kind, at = struct.unpack_from(">II", blob, 12 + 8 * i)
        if kind == CSSLOT_CODEDIRECTORY:
            directory = blob[at:]
    if directory is None:
        raise Failure("its code signature has no code directory")
    (magic, _length, _version, _flags, hash_offset, _ident, _special, code_slots, code_limit,
     hash_size, hash_type, _platform, page_shift) = struct.unpack_from(">IIIIIIIIIBBBB",
                                                                       directory, 0)
    if magic != CSMAGIC_CODEDIRECTORY or hash_type not in HASHES:
        raise Failure("its code directory is not one this check reads")
    if code_limit != offset:
        raise Failure(f"its code directory covers {code_limit} bytes, the slice's code {offset}")
    page = 1 << page_shift
    for slot in range(code_slots):
        start = slot * page
        got = HASHES[hash_type](image[start:min(start + page, code_limit)]).digest()[:hash_size]
        want = directory[hash_offset + slot * hash_size:hash_offset + (slot + 1) * hash_size]
        if got != want:
            raise Failure(f"page {slot} (bytes {start}..) does not match its signed hash")
    if code_slots * page < code_limit:
        raise Failure("its code directory leaves pages unhashed")
    return code_slots


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in CPU_TYPES:
        sys.exit(__doc__)
    path, arch = sys.argv[1:]
    try:
        with open(path, "rb") as f:
            pages = check(slice_of(f.read(), arch))
    except (Failure, struct.error) as e:
        print(f"FAIL: {path}: {arch}: {e}")
        sys.exit(1)
    print(f"ok: {path}: {arch}: signature holds for all {pages} pages")


if __name__ == "__main__":
    main()
