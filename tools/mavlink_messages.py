#!/usr/bin/env python3
"""MAVLink message definitions of this system.

extract TABLE OUT [NAME...]  copies the messages this system names (and the named ones) out of the
                   full MAVLink table into the project's compact definitions file (ids, lengths, CRC
                   extras, fields in wire order).
generate HDR DEFS...  writes the C++ header with the wire structures and the message table from one
                   or more definitions files; every CRC extra is checked against the field list.
"""
import sys

TYPES = {
    "char": ("char", 1), "uint8_t": ("uint8_t", 1), "int8_t": ("int8_t", 1),
    "uint16_t": ("uint16_t", 2), "int16_t": ("int16_t", 2), "uint32_t": ("uint32_t", 4),
    "int32_t": ("int32_t", 4), "uint64_t": ("uint64_t", 8), "int64_t": ("int64_t", 8),
    "float": ("float", 4), "double": ("double", 8),
}


class Field:
    def __init__(self, name, ftype, count, offset, extension):
        self.name, self.type, self.count, self.offset, self.extension = name, ftype, count, offset, extension

    @property
    def size(self):
        return TYPES[self.type][1] * max(self.count, 1)


class Message:
    def __init__(self, msgid, name, base_len, crc_extra):
        self.id, self.name, self.base_len, self.crc_extra = msgid, name, base_len, crc_extra
        self.fields = []

    @property
    def max_len(self):
        return sum(f.size for f in self.fields)

    def field(self, name):
        return next((f for f in self.fields if f.name == name), None)


def parse(lines, only_named=False, extra=()):
    """Messages of a table or definitions file; with only_named, those this system names and extra."""
    messages, current = [], None
    for lineno, raw in enumerate(lines, 1):
        words = raw.split()
        if not words or words[0].startswith("#"):
            continue
        if words[0] == "msg":
            current = Message(int(words[1]), words[2], int(words[3]), int(words[4]))
            if only_named and (len(words) < 6 or words[5] != "1") and words[2] not in extra:
                current = None
            else:
                messages.append(current)
        elif words[0] == "f":
            if current is not None:
                if words[2] not in TYPES:
                    raise SystemExit(f"line {lineno}: unknown type {words[2]}")
                current.fields.append(Field(words[1], words[2], int(words[3]), int(words[4]), words[5] == "1"))
        else:
            current = None   # enums and sets are not kept
    for m in messages:
        check(m)
    return sorted(messages, key=lambda m: m.id)


def x25(data, crc=0xFFFF):
    for b in data:
        tmp = b ^ (crc & 0xFF)
        tmp = (tmp ^ (tmp << 4)) & 0xFF
        crc = ((crc >> 8) ^ (tmp << 8) ^ (tmp << 3) ^ (tmp >> 4)) & 0xFFFF
    return crc


def crc_extra(m):
    """The checksum seed of a message: its name and base fields in wire order."""
    crc = x25((m.name + " ").encode())
    for f in m.fields:
        if f.extension:
            continue
        crc = x25((f.type + " " + f.name + " ").encode(), crc)
        if f.count:
            crc = x25(bytes([f.count]), crc)
    return (crc & 0xFF) ^ (crc >> 8)


def check(m):
    if crc_extra(m) != m.crc_extra:
        raise SystemExit(f"{m.name}: CRC extra {m.crc_extra}, the fields give {crc_extra(m)}")
    offset = 0
    for f in m.fields:
        if f.offset != offset:
            raise SystemExit(f"{m.name}.{f.name}: offset {f.offset}, expected {offset}")
        offset += f.size
    base = sum(f.size for f in m.fields if not f.extension)
    if base != m.base_len or m.max_len > 255 or not 0 <= m.crc_extra <= 255:
        raise SystemExit(f"{m.name}: lengths {base}/{m.base_len}/{m.max_len}")


def extract(table, out, extra):
    with open(table) as f:
        messages = parse(f, only_named=True, extra=extra)
    with open(out, "w") as f:
        f.write("# MAVLink messages of this system: msg <id> <NAME> <base length> <crc extra>\n")
        f.write("#   f <name> <type> <array length, 0 = scalar> <wire offset> <extension 0|1>\n")
        for m in messages:
            f.write(f"msg {m.id} {m.name} {m.base_len} {m.crc_extra}\n")
            for x in m.fields:
                f.write(f"  f {x.name} {x.type} {x.count} {x.offset} {int(x.extension)}\n")


def generate(header, defs):
    messages = []
    for d in defs:
        with open(d) as f:
            messages += parse(f)
    messages.sort(key=lambda m: m.id)
    if len({m.id for m in messages}) != len(messages):
        raise SystemExit("a message id is defined twice")
    out = ["// Generated from the MAVLink message definitions of this system. Do not edit.",
           "#pragma once", "", "#include <cstddef>", "#include <cstdint>", "", "namespace mav", "{", "",
           "#pragma pack(push, 1)"]
    for m in messages:
        out.append(f"struct {m.name.lower()}_s {{")
        out.append(f"\tstatic constexpr uint32_t MSG_ID = {m.id};")
        out.append(f"\tstatic constexpr uint8_t CRC_EXTRA = {m.crc_extra};")
        out.append(f"\tstatic constexpr uint8_t MIN_LEN = {m.base_len};")
        out.append(f"\tstatic constexpr uint8_t MAX_LEN = {m.max_len};")
        for x in m.fields:
            dims = f"[{x.count}]" if x.count else ""
            out.append(f"\t{TYPES[x.type][0]} {x.name}{dims};")
        out.append("};")
    out.append("#pragma pack(pop)")
    out.append("")
    for m in messages:
        s = f"{m.name.lower()}_s"
        out.append(f"static_assert(sizeof({s}) == {m.max_len}, \"{m.name}\");")
        for x in m.fields:
            out.append(f"static_assert(offsetof({s}, {x.name}) == {x.offset}, \"{m.name}.{x.name}\");")
    out += ["", "// One row per message: lengths, checksum seed and where the target ids sit (-1: none).",
            "struct message_info_s {", "\tuint32_t msgid;", "\tuint8_t crc_extra;", "\tuint8_t min_len;",
            "\tuint8_t max_len;", "\tint16_t target_system_ofs;", "\tint16_t target_component_ofs;",
            "\tconst char *name;", "};", "",
            f"constexpr unsigned MESSAGE_COUNT = {len(messages)};", "",
            "// Sorted by message id.", "constexpr message_info_s MESSAGE_TABLE[MESSAGE_COUNT] = {"]
    for m in messages:
        ts, tc = m.field("target_system"), m.field("target_component")
        out.append(f"\t{{{m.id}, {m.crc_extra}, {m.base_len}, {m.max_len}, {ts.offset if ts else -1}, "
                   f"{tc.offset if tc else -1}, \"{m.name}\"}},")
    out += ["};", "", "} // namespace mav", ""]
    with open(header, "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    if len(sys.argv) >= 4 and sys.argv[1] == "extract":
        extract(sys.argv[2], sys.argv[3], sys.argv[4:])
    elif len(sys.argv) >= 4 and sys.argv[1] == "generate":
        generate(sys.argv[2], sys.argv[3:])
    else:
        raise SystemExit(__doc__)
