#!/usr/bin/env python3
"""Writes the I/O co-processor's firmware image for the ROM file system: our 16-byte header (magic
"KVIO", header version 1, code size, CRC-32 of the code) and the code. The simulated co-processor
runs no code of its own, so the code is a fixed, reproducible block of the given size."""

import argparse
import struct

MAGIC = b"KVIO"
VERSION = 1


def crc32(data, crc=0):
    """Reflected IEEE 802.3 CRC-32 started at 0, without the final inversion (the boot loader's)."""
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xEDB88320 if crc & 1 else crc >> 1
    return crc


def code(size):
    out = bytearray(size)
    x = 0x2545F491
    for i in range(size):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = (x >> 16) & 0xFF
    return bytes(out)


def image(code_size):
    body = code(code_size)
    return MAGIC + struct.pack("<III", VERSION, len(body), crc32(body)) + body


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("output")
    parser.add_argument("--code-size", type=int, default=4080, help="bytes after the header (multiple of 4)")
    args = parser.parse_args()
    if args.code_size <= 0 or args.code_size % 4 != 0:
        parser.error("the code size must be a positive multiple of 4")
    with open(args.output, "wb") as f:
        f.write(image(args.code_size))


if __name__ == "__main__":
    main()
