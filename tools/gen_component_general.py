#!/usr/bin/env python3
"""Writes the general component metadata file component_general.json (stored xz-compressed).

A ground station reads it first (its location comes in COMPONENT_INFORMATION and COMPONENT_METADATA) and
learns from it where the other metadata files are and their checksums:

    {"version": 1, "metadataTypes": [{"type": 1, "uri": "mftp://etc/extras/parameters.json.xz",
                                      "fileCrc": ...}, {"type": 4, ...}]}

Type 1 is the parameter metadata, type 4 the event metadata (COMP_METADATA_TYPE). Each file is given as
its name on the build host and the path it is served at in the ROM file system (NAME=etc/extras/x). The
checksum is the one the file transfer server computes: CRC-32 with the reflected polynomial 0xEDB88320
from 0, without inversion.
"""
import argparse
import json
import lzma
import pathlib
import sys
import zlib

PARAMETERS, EVENTS = 1, 4


def file_crc(data):
    # zlib inverts before and after; undone, it is the plain register from 0
    return zlib.crc32(data, 0xFFFFFFFF) ^ 0xFFFFFFFF


def metadata(entries):
    """entries: (type, served path, bytes) for each file listed."""
    return {'version': 1,
            'metadataTypes': [{'type': kind, 'uri': 'mftp://' + served, 'fileCrc': file_crc(data)}
                              for kind, served, data in entries]}


def write(entries, out):
    text = json.dumps(metadata(entries), separators=(',', ':'))
    out = pathlib.Path(out)
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_bytes(lzma.compress(text.encode('utf-8'), format=lzma.FORMAT_XZ))


def parse_file(arg):
    host, sep, served = arg.partition('=')
    if not sep or not served or served.startswith('/'):
        raise argparse.ArgumentTypeError(f'expected HOST_FILE=etc/extras/name, got {arg!r}')
    return host, served


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--parameters', required=True, type=parse_file, help='parameters.json.xz=its served path')
    ap.add_argument('--events', required=True, type=parse_file, help='all_events.json.xz=its served path')
    ap.add_argument('--output', required=True, help='component_general.json.xz to write')
    args = ap.parse_args(argv)
    entries = []
    for kind, (host, served) in ((PARAMETERS, args.parameters), (EVENTS, args.events)):
        try:
            entries.append((kind, served, pathlib.Path(host).read_bytes()))
        except OSError as e:
            print(f'gen_component_general: error: {host}: {e.strerror}', file=sys.stderr)
            return 1
    write(entries, args.output)
    return 0


if __name__ == '__main__':
    sys.exit(main())
