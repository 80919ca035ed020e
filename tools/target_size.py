#!/usr/bin/env python3
"""Size of the flight code on the board, per subsystem, against the board's budget.

Reads the section headers of the Cortex-M7 objects that tools/target_check.py
compiled (ELF32, standard library only) and adds up what a link would place:
.text is code and read-only data (as `size` counts it), .data initialised and
.bss zeroed static RAM. Nothing is linked, so the figures approximate a link
with --gc-sections this way:
- a COMDAT group (an inline function, a template instance, a vtable, an inline
  variable) is counted once, in the first object in path order that has it: the
  linker keeps one copy;
- merged string literals (SHF_MERGE|SHF_STRINGS sections) are counted once per
  distinct string across all objects, as the linker merges them;
- nothing is dropped as unreferenced: every function counts, so the figure is an
  upper bound of what --gc-sections keeps.
Generated tables are the objects of generated sources (topic, format and parameter
tables). The budget: .text with the generated tables at most FLASH_BUDGET bytes,
static RAM (.data + .bss) at most RAM_BUDGET bytes; over it the exit status is 1.

Usage: target_size.py OBJ_DIR [--markdown]
"""
import argparse
import collections
import pathlib
import struct
import sys

FLASH_BUDGET = 1_800_000   # 1.8 MB of the 2 MiB flash
RAM_BUDGET = 256 * 1024    # 256 KiB of the 1 MiB RAM

SHF_WRITE, SHF_ALLOC, SHF_MERGE, SHF_STRINGS = 0x1, 0x2, 0x10, 0x20
SHT_SYMTAB, SHT_NOBITS, SHT_GROUP = 2, 8, 17
GRP_COMDAT = 1
GENERATED = "generated tables"


def sections(data):
    """[(name, type, flags, offset, size, link, info)] of an ELF32 little-endian object."""
    if data[:4] != b"\x7fELF" or data[4] != 1 or data[5] != 1:
        raise ValueError("not an ELF32 little-endian object")
    shoff, = struct.unpack_from("<I", data, 32)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 46)
    raw = [struct.unpack_from("<IIIIIIIIII", data, shoff + i * shentsize) for i in range(shnum)]
    names_off = raw[shstrndx][4]

    def name(off):
        end = data.index(b"\0", names_off + off)
        return data[names_off + off:end].decode()

    return [(name(s[0]), s[1], s[2], s[4], s[5], s[6], s[7]) for s in raw]


def comdat_members(data, secs):
    """{section index: group signature} of the sections in COMDAT groups."""
    members = {}
    for typ_sec in secs:
        _, typ, _, off, size, link, info = typ_sec
        if typ != SHT_GROUP:
            continue
        words = struct.unpack_from(f"<{size // 4}I", data, off)
        if not words or not words[0] & GRP_COMDAT:
            continue
        symtab = secs[link]
        strtab = secs[symtab[5]]
        st_name, = struct.unpack_from("<I", data, symtab[3] + info * 16)
        start = strtab[3] + st_name
        signature = data[start:data.index(b"\0", start)].decode()
        for idx in words[1:]:
            members[idx] = signature
    return members


def subsystem(rel):
    """The line of the report an object counts in (rel: path below the object folder)."""
    parts = pathlib.PurePosixPath(rel).parts
    if parts[0] == "generated":
        return GENERATED
    if parts[0] == "src" and parts[1] == "modules":
        return "modules/" + parts[2]
    return {
        ("src", "drivers"): "drivers",
        ("src", "lib"): "libraries",
        ("src", "systemcmds"): "system commands",
    }.get(tuple(parts[:2]), {"platforms": "platform", "boards": "board"}.get(parts[0], parts[0]))


def measure(obj_dir):
    """{subsystem: [text, data, bss]} of the objects below obj_dir."""
    totals = collections.defaultdict(lambda: [0, 0, 0])
    seen_groups = set()
    seen_strings = set()
    for path in sorted(obj_dir.rglob("*.o")):
        data = path.read_bytes()
        secs = sections(data)
        groups = comdat_members(data, secs)
        row = totals[subsystem(path.relative_to(obj_dir).as_posix())]
        for idx, (name, typ, flags, off, size, _, _) in enumerate(secs):
            if not flags & SHF_ALLOC:
                continue
            if idx in groups:
                key = (groups[idx], name)
                if key in seen_groups:
                    continue
                seen_groups.add(key)
            if flags & SHF_MERGE and flags & SHF_STRINGS and typ != SHT_NOBITS:
                size = 0
                for s in data[off:off + secs[idx][4]].split(b"\0")[:-1]:
                    if s not in seen_strings:
                        seen_strings.add(s)
                        size += len(s) + 1
            if typ == SHT_NOBITS:
                row[2] += size
            elif flags & SHF_WRITE:
                row[1] += size
            else:
                row[0] += size
    return totals


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("obj_dir", type=pathlib.Path)
    ap.add_argument("--markdown", action="store_true", help="print the table as Markdown")
    a = ap.parse_args(argv)
    totals = measure(a.obj_dir)
    if not totals:
        print(f"target size: no objects in {a.obj_dir}")
        return 1
    rows = sorted(totals.items(), key=lambda kv: (kv[0] == GENERATED, kv[0]))
    text = sum(r[0] for _, r in rows)
    data = sum(r[1] for _, r in rows)
    bss = sum(r[2] for _, r in rows)
    if a.markdown:
        print("| subsystem | .text | .data | .bss |\n|---|---:|---:|---:|")
        for name, (t, d, b) in rows:
            print(f"| {name} | {t:,} | {d:,} | {b:,} |")
        print(f"| all | {text:,} | {data:,} | {bss:,} |")
    else:
        print(f"{'subsystem':32} {'.text':>10} {'.data':>8} {'.bss':>8}")
        for name, (t, d, b) in rows:
            print(f"{name:32} {t:>10,} {d:>8,} {b:>8,}")
        print(f"{'all':32} {text:>10,} {data:>8,} {bss:>8,}")
    ram = data + bss
    over = []
    print(f"flash: .text with the generated tables {text:,} B of {FLASH_BUDGET:,} B ({100 * text // FLASH_BUDGET} %)")
    print(f"static RAM: .data + .bss {ram:,} B of {RAM_BUDGET:,} B ({100 * ram // RAM_BUDGET} %)")
    if text > FLASH_BUDGET:
        over.append("flash")
    if ram > RAM_BUDGET:
        over.append("static RAM")
    if over:
        print("target size: over the budget of " + " and ".join(over))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
