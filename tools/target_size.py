#!/usr/bin/env python3
"""Size of the flight code on the board, per subsystem, against the board's budget.

Reads the Cortex-M7 objects that tools/target_check.py compiled (ELF32, standard
library only) and adds up what a link with --gc-sections would place: .text is
code and read-only data (as `size` counts it), .data initialised and .bss zeroed
static RAM. Nothing is linked; the link is followed this way:
- the objects are compiled with -ffunction-sections -fdata-sections, so each
  function and variable has its own section; a section is kept when it is reached
  through relocations from a root: the command entry points (global `*_main`),
  the static constructor tables, every section of the board's and platform's
  objects and of the generated tables; a symbol an object leaves undefined is
  found by name among the others' global definitions (a strong one before a weak
  one); a section ordered by another (SHF_LINK_ORDER: unwind tables) is kept with it;
- a COMDAT group (an inline function, a template instance, a vtable, an inline
  variable) is counted once, in the first object in path order that has it: the
  linker keeps one copy;
- merged string literals (SHF_MERGE|SHF_STRINGS sections) are counted once per
  distinct string across the kept sections, as the linker merges them.
The figure without the unreferenced sections dropped (every function counts) is
printed beside it as the upper bound. Generated tables are the objects of
generated sources (topic, format and parameter tables). The budget: .text with the
generated tables at most FLASH_BUDGET bytes, static RAM (.data + .bss) at most
RAM_BUDGET bytes, both of the kept sections; over it the exit status is 1.

Usage: target_size.py OBJ_DIR [--markdown]
"""
import argparse
import collections
import pathlib
import struct
import sys

FLASH_BUDGET = 1_800_000   # 1.8 MB of the 2 MiB flash
RAM_BUDGET = 256 * 1024    # 256 KiB of the 1 MiB RAM

SHF_WRITE, SHF_ALLOC, SHF_MERGE, SHF_STRINGS, SHF_LINK_ORDER = 0x1, 0x2, 0x10, 0x20, 0x80
SHT_SYMTAB, SHT_RELA, SHT_NOBITS, SHT_REL, SHT_GROUP = 2, 4, 8, 9, 17
SHN_LORESERVE = 0xFF00
STB_GLOBAL, STB_WEAK = 1, 2
GRP_COMDAT = 1
GENERATED = "generated tables"
ROOT_SECTION_PREFIXES = (".init_array", ".preinit_array", ".ctors")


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


def c_string(data, start):
    return data[start:data.index(b"\0", start)].decode()


def symbols(data, secs):
    """[(name, binding, section index)] of the object's symbol table."""
    for _, typ, _, off, size, link, _ in secs:
        if typ == SHT_SYMTAB:
            strtab = secs[link][3]
            out = []
            for i in range(size // 16):
                st_name, _, _, st_info, _, st_shndx = struct.unpack_from("<IIIBBH", data, off + i * 16)
                out.append((c_string(data, strtab + st_name), st_info >> 4, st_shndx))
            return out
    return []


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
        signature = c_string(data, strtab[3] + st_name)
        for idx in words[1:]:
            members[idx] = signature
    return members


def relocations(data, secs):
    """{target section index: [symbol index]} of the object's relocation sections."""
    out = collections.defaultdict(list)
    for _, typ, _, off, size, _, info in secs:
        if typ in (SHT_REL, SHT_RELA):
            entry = 8 if typ == SHT_REL else 12
            out[info].extend(struct.unpack_from("<I", data, off + i * entry + 4)[0] >> 8
                             for i in range(size // entry))
    return out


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


class Obj:
    """One object: its sections, symbols, relocations and COMDAT groups."""

    def __init__(self, path, rel):
        self.data = path.read_bytes()
        self.rel = rel
        self.secs = sections(self.data)
        self.syms = symbols(self.data, self.secs)
        self.relocs = relocations(self.data, self.secs)
        self.groups = comdat_members(self.data, self.secs)
        self.subsystem = subsystem(rel)
        self.rooted = self.subsystem in (GENERATED, "platform", "board")


def load(obj_dir):
    return [Obj(p, p.relative_to(obj_dir).as_posix()) for p in sorted(obj_dir.rglob("*.o"))]


def kept_sections(objs):
    """{(object number, section index)} of the sections a --gc-sections link keeps."""
    canonical = {}  # (group signature, section name) -> the copy the linker keeps
    for n, o in enumerate(objs):
        for idx, sig in o.groups.items():
            canonical.setdefault((sig, o.secs[idx][0]), (n, idx))

    def node(n, idx):
        o = objs[n]
        sig = o.groups.get(idx)
        return canonical[(sig, o.secs[idx][0])] if sig is not None else (n, idx)

    strong, weak = {}, {}
    for n, o in enumerate(objs):
        for name, bind, shndx in o.syms:
            if 0 < shndx < SHN_LORESERVE and name and bind in (STB_GLOBAL, STB_WEAK):
                (strong if bind == STB_GLOBAL else weak).setdefault(name, node(n, shndx))
    definition = {**weak, **strong}

    ordered = collections.defaultdict(list)  # section -> the SHF_LINK_ORDER sections that follow it
    roots = []
    for n, o in enumerate(objs):
        for idx, (name, _, flags, _, _, link, _) in enumerate(o.secs):
            if not flags & SHF_ALLOC:
                continue
            if flags & SHF_LINK_ORDER:
                ordered[node(n, link)].append(node(n, idx))
            elif o.rooted or name.startswith(ROOT_SECTION_PREFIXES):
                roots.append(node(n, idx))
        for name, bind, shndx in o.syms:
            if bind == STB_GLOBAL and name.endswith("_main") and 0 < shndx < SHN_LORESERVE:
                roots.append(node(n, shndx))

    kept = set()
    todo = list(roots)
    while todo:
        cur = todo.pop()
        if cur in kept:
            continue
        kept.add(cur)
        n, idx = cur
        o = objs[n]
        todo.extend(ordered.get(cur, ()))
        for sym in o.relocs.get(idx, ()):
            name, bind, shndx = o.syms[sym]
            if bind in (STB_GLOBAL, STB_WEAK) and name in definition:
                todo.append(definition[name])
            elif 0 < shndx < SHN_LORESERVE:
                todo.append(node(n, shndx))
    return kept


def measure(objs, kept=None):
    """{subsystem: [text, data, bss]} of the objects' sections (those in kept, when given)."""
    totals = collections.defaultdict(lambda: [0, 0, 0])
    seen_groups = set()
    seen_strings = set()
    for n, o in enumerate(objs):
        data, secs, groups = o.data, o.secs, o.groups
        row = totals[o.subsystem]
        for idx, (name, typ, flags, off, size, _, _) in enumerate(secs):
            if not flags & SHF_ALLOC or (kept is not None and (n, idx) not in kept):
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
    objs = load(a.obj_dir)
    totals = measure(objs, kept_sections(objs))
    if not objs:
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
    bound = sum(r[0] for r in measure(objs).values())
    print(f"flash: .text with the generated tables {text:,} B of {FLASH_BUDGET:,} B ({100 * text // FLASH_BUDGET} %)"
          f"; {bound:,} B with the unreferenced sections kept")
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
