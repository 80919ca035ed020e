"""The fields of the bridge's IDL types (as the build generates them) in definition order, and their
plain little-endian CDR: each primitive aligned to its size from the sample's first byte."""
import os
import re
import struct

PRIMITIVES = {
    "unsigned long long": "Q", "long long": "q", "unsigned long": "I", "long": "i",
    "unsigned short": "H", "short": "h", "uint8": "B", "int8": "b", "char": "b", "octet": "B",
    "boolean": "?", "float": "f", "double": "d",
}
FIELD = re.compile(r"^\s*([A-Za-z_:][A-Za-z0-9_: ]*?)\s+([A-Za-z_][A-Za-z0-9_]*)(?:\[(\d+)\])?;\s*$")


def fields(idl_dir, type_name):
    """[(name, struct format, count)] of a type (CamelCase, as its file's name), nested structures
    flattened as "outer.inner"."""
    out = []
    with open(os.path.join(idl_dir, type_name + ".idl")) as f:
        body = f.read().split("struct %s_ {" % type_name, 1)[1].split("};", 1)[0]
    for line in body.splitlines():
        m = FIELD.match(line)
        if not m:
            continue
        kind, name, count = m.group(1), m.group(2), int(m.group(3) or 1)
        if kind in PRIMITIVES:
            out.append((name, PRIMITIVES[kind], count))
            continue
        inner = kind.split("::")[-1].rstrip("_")
        for i in range(count):
            prefix = name if count == 1 else "%s[%d]" % (name, i)
            out.extend(("%s.%s" % (prefix, n), fmt, c) for n, fmt, c in fields(idl_dir, inner))
    return out


def names(layout):
    """The name of each value, arrays expanded as name[i]."""
    return [n if c == 1 else "%s[%d]" % (n, i) for n, _, c in layout for i in range(c)]


def pack(layout, values):
    out = bytearray()
    it = iter(values)
    for _, fmt, count in layout:
        size = struct.calcsize(fmt)
        for _ in range(count):
            out += b"\0" * (-len(out) % size)
            out += struct.pack("<" + fmt, next(it))
    return bytes(out)


def unpack(layout, data):
    values, pos = [], 0
    for _, fmt, count in layout:
        size = struct.calcsize(fmt)
        for _ in range(count):
            pos += -pos % size
            values.append(struct.unpack_from("<" + fmt, data, pos)[0])
            pos += size
    return values, pos
