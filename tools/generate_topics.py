#!/usr/bin/env python3
"""Generates the vIDI topic headers, the topic table and the message-format table.

    generate_topics.py --msg-dir msg --topic-list msg/topics.list --out-dir DIR
    generate_topics.py ... --list-outputs      prints the files it would write

Output (under DIR): include/vidi/topics/<structure>.h with the <structure>_s
record, include/vidi/topics/<topic>.h for every further topic of a shared
structure, include/vidi/topics/vidi_topics.h (ORB_ID and the table interface),
include/vidi/topics/topic_list.inc (one VIDI_TOPIC line per topic),
include/vidi/topics/all_topics.h, src/vidi_topics.cpp (the metadata),
src/message_formats.cpp (the compressed format table) and
src/message_formats_expanded.cpp (the same table uncompressed, for tests).
"""
import argparse
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import heatshrink  # noqa: E402
import msg_definitions as md  # noqa: E402

WINDOW_BITS = 8
LOOKAHEAD_BITS = 4

BANNER = "// Generated from the message definitions in msg/; do not edit.\n"


def _cpp_value(const):
    if const.type_name == "bool":
        return "true" if const.value else "false"
    if const.type_name == "float":
        return repr(float(const.value)) + "f"
    if const.type_name == "double":
        return repr(float(const.value))
    if const.type_name == "int64" and const.value == -2**63:
        return "(-9223372036854775807LL - 1)"
    suffix = {"uint32": "u", "uint64": "ull", "int64": "ll"}.get(const.type_name, "")
    return "%d%s" % (const.value, suffix)


def _cpp_type(f):
    return f.struct.struct_name if f.struct else md.BASIC_TYPES[f.type_name][1]


def struct_header(msg):
    lines = [BANNER, "#pragma once\n\n#include <cstdint>\n\n#include <vidi/topics/vidi_topics.h>\n"]
    for n in msg.nested():
        lines.append("#include <vidi/topics/%s.h>\n" % n.name)
    lines.append("\n// Topics: %s\nstruct %s {\n" % (", ".join(msg.topics), msg.struct_name))
    for f in msg.layout:
        arr = "[%d]" % f.array if f.array is not None else ""
        lines.append("\t%s %s%s;\n" % (_cpp_type(f), f.name, arr))
    if msg.padding:
        lines.append("\tuint8_t _padding0[%d];\n" % msg.padding)
    if msg.constants:
        lines.append("\n")
        for c in msg.constants:
            lines.append("\tstatic constexpr %s %s = %s;\n" % (md.BASIC_TYPES[c.type_name][1], c.name, _cpp_value(c)))
    lines.append("};\n\n")
    lines.append("static_assert(sizeof(%s) == %d, \"layout of %s\");\n\n" % (msg.struct_name, msg.size, msg.struct_name))
    for t in msg.topics:
        lines.append("ORB_DECLARE(%s);\n" % t)
    return "".join(lines)


def alias_header(topic, msg):
    return (BANNER + "#pragma once\n\n// Topic %s uses %s.\n#include <vidi/topics/%s.h>\n"
            % (topic, msg.struct_name, msg.name))


def topics_header(reg):
    out = [BANNER, "#pragma once\n\n#include <cstddef>\n\n#include <vidi/topics/orb_metadata.h>\n\n"]
    out.append("static constexpr size_t ORB_TOPICS_COUNT = %d;\n\n" % len(reg.topics))
    out.append("enum class ORB_ID : orb_id_size_t {\n")
    for i, (name, _) in enumerate(reg.topics):
        out.append("\t%s = %d,\n" % (name, i))
    out.append("\tINVALID = %d\n};\n\n" % len(reg.topics))
    out.append("// Every topic's metadata, indexed by ORB_ID.\n")
    out.append("extern const struct orb_metadata *const vidi_topics_list[ORB_TOPICS_COUNT];\n\n")
    out.append("// The whole table (ORB_TOPICS_COUNT entries).\n")
    out.append("const struct orb_metadata *const *orb_get_topics();\n\n")
    out.append("// The metadata of a topic, null for ORB_ID::INVALID or an id out of range.\n")
    out.append("const struct orb_metadata *get_orb_meta(ORB_ID id);\n")
    return "".join(out)


def topic_list_inc(reg):
    out = [BANNER, "// VIDI_TOPIC(topic, structure, last field before the padding)\n"]
    for name, _ in reg.topics:
        m = reg.message_of(name)
        out.append("VIDI_TOPIC(%s, %s, %s)\n" % (name, m.struct_name, m.layout[-1].name))
    return "".join(out)


def all_topics_header(reg):
    out = [BANNER, "#pragma once\n\n"]
    for m in reg.messages:
        out.append("#include <vidi/topics/%s.h>\n" % m.name)
    return "".join(out)


def topics_source(reg):
    out = [BANNER, "#include <vidi/topics/all_topics.h>\n\n"]
    for i, (name, queue) in enumerate(reg.topics):
        m = reg.message_of(name)
        out.append("const struct orb_metadata orb_meta_%s = {\"%s\", %d, %d, 0x%08Xu, %d, %d};\n"
                   % (name, name, m.size, m.size_no_padding, m.hash, i, queue))
    out.append("\nconst struct orb_metadata *const vidi_topics_list[ORB_TOPICS_COUNT] = {\n")
    for name, _ in reg.topics:
        out.append("\tORB_ID(%s),\n" % name)
    out.append("};\n\n")
    out.append("const struct orb_metadata *const *orb_get_topics()\n{\n\treturn vidi_topics_list;\n}\n\n")
    out.append("const struct orb_metadata *get_orb_meta(ORB_ID id)\n{\n"
               "\tconst size_t index = static_cast<size_t>(id);\n"
               "\treturn index < ORB_TOPICS_COUNT ? vidi_topics_list[index] : nullptr;\n}\n")
    return "".join(out)


def format_text(msg):
    """The fields in memory order: '<type byte or structure>[N] name;' each."""
    out = bytearray()
    for f in msg.layout:
        if f.struct:
            out += f.struct.name.encode()
        else:
            out.append(md.BASIC_TYPES[f.type_name][2])
        if f.array is not None:
            out += b"[%d]" % f.array
        out += b" " + f.name.encode() + b";"
    if msg.padding:
        out.append(md.BASIC_TYPES["uint8"][2])
        out += b"[%d] _padding0;" % msg.padding
    return bytes(out)


def format_table(reg):
    out = bytearray()
    for m in reg.messages:
        out.append(len(m.topics))
        for t in m.topics:
            out += reg.topic_ids[t].to_bytes(2, "little")
        nested = m.nested()
        out.append(len(nested))
        for n in nested:
            out += reg.topic_ids[n.name].to_bytes(2, "little")
        out += format_text(m) + b"\0"
    return bytes(out)


def _byte_array(data):
    rows = []
    for i in range(0, len(data), 16):
        rows.append("\t" + ", ".join("0x%02x" % b for b in data[i:i + 16]) + ",\n")
    return "".join(rows)


def formats_source(compressed):
    return (BANNER + "#include <vidi/topics/message_formats.h>\n\nnamespace vIDI\n{\n\n"
            "const uint8_t compressed_fields[%d] = {\n%s};\n\n"
            "const uint8_t *orb_compressed_message_formats()\n{\n\treturn compressed_fields;\n}\n\n"
            "size_t orb_compressed_message_formats_size()\n{\n\treturn sizeof(compressed_fields);\n}\n\n"
            "} // namespace vIDI\n" % (len(compressed), _byte_array(compressed)))


def expanded_source(table, entries):
    return (BANNER + "#include <cstddef>\n#include <cstdint>\n\n"
            "extern const uint8_t vidi_expanded_message_formats[] = {\n%s};\n"
            "extern const size_t vidi_expanded_message_formats_size = %d;\n"
            "extern const size_t vidi_message_format_entries = %d;\n" % (_byte_array(table), len(table), entries))


def outputs(reg):
    files = {}
    inc = "include/vidi/topics/"
    for m in reg.messages:
        files[inc + m.name + ".h"] = lambda m=m: struct_header(m)
        for t in m.topics:
            if t != m.name:
                if t in {x.name for x in reg.messages}:
                    raise md.DefinitionError("%s: topic '%s' has the name of another structure" % (m.path, t))
                files[inc + t + ".h"] = lambda t=t, m=m: alias_header(t, m)
    files[inc + "vidi_topics.h"] = lambda: topics_header(reg)
    files[inc + "topic_list.inc"] = lambda: topic_list_inc(reg)
    files[inc + "all_topics.h"] = lambda: all_topics_header(reg)
    files["src/vidi_topics.cpp"] = lambda: topics_source(reg)
    table = format_table(reg)
    files["src/message_formats.cpp"] = lambda: formats_source(
        heatshrink.compress(table, WINDOW_BITS, LOOKAHEAD_BITS))
    files["src/message_formats_expanded.cpp"] = lambda: expanded_source(table, len(reg.messages))
    return files


def write_if_changed(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    if path.exists() and path.read_text() == text:
        return
    path.write_text(text)


def run(description, make_files, argv=None, extra_args=()):
    """The generators' command line: loads the definitions, writes or lists make_files(reg, args)."""
    p = argparse.ArgumentParser(description=description)
    for name in ("--msg-dir", "--topic-list") + tuple(extra_args) + ("--out-dir",):
        p.add_argument(name, required=True)
    p.add_argument("--list-outputs", action="store_true")
    args = p.parse_args(argv)
    try:
        reg = md.load(args.msg_dir, args.topic_list)
        files = make_files(reg, args)
    except (md.DefinitionError, OSError) as e:
        print("error: %s" % e, file=sys.stderr)
        return 1
    out = pathlib.Path(args.out_dir)
    if args.list_outputs:
        print(";".join(str(out / name) for name in sorted(files)))
        return 0
    for name, make in files.items():
        write_if_changed(out / name, make())
    return 0


def main(argv=None):
    return run(__doc__.split("\n")[0], lambda reg, args: outputs(reg), argv)


if __name__ == "__main__":
    sys.exit(main())
