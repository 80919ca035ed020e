#!/usr/bin/env python3
"""Generates the ROS 2 bridge's CDR codecs, topic tables and IDL.

    generate_dds.py --msg-dir msg --topic-list msg/topics.list --table LIST --out-dir DIR
    generate_dds.py ... --list-outputs      prints the files it would write

LIST is the bridge's topic list (see src/modules/uxrce_dds_client/dds_topics.list).
Output (under DIR): include/dds_codecs/dds_codecs.h (an encoder and a decoder per
structure the tables use, nested ones included), src/dds_codecs.cpp and
src/dds_topic_tables.cpp (the writer and reader tables), and
idl/kav_msgs/msg/<Type>.idl for every structure. A message travels as the plain
little-endian CDR of its fields in definition order; the build fails when an
outgoing structure's CDR size differs from the size the list gives.
"""
import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import msg_definitions as md  # noqa: E402
import generate_topics  # noqa: E402

BANNER = "// Generated from the message definitions in msg/ and the bridge's topic list; do not edit.\n"
TIME_FIELDS = ("timestamp", "timestamp_sample")
NUM_WRITERS = 27
NUM_READERS = 38

IDL_TYPES = {
    "int8": "int8", "int16": "short", "int32": "long", "int64": "long long",
    "uint8": "uint8", "uint16": "unsigned short", "uint32": "unsigned long", "uint64": "unsigned long long",
    "float": "float", "double": "double", "bool": "boolean", "char": "char",
}

IDL_KEYWORDS = set("""
abstract any alias attribute bitfield bitmask bitset boolean case char component connector const
consumes context custom default double exception emits enum eventtype factory false finder fixed float
getraises getter home import in inout interface local long manages map mirrorport module multiple
native object octet oneway out primarykey private port porttype provides public publishes raises
readonly setraises setter sequence short string struct supports switch true truncatable typedef
typeid typename typeprefix unsigned union uses valuebase valuetype void wchar wstring int8 uint8
int16 int32 int64 uint16 uint32 uint64
""".split())


class Entry:
    def __init__(self, direction, topic, dds_type, version, msg, size=None, interval=None,
                 vidi_topic=None, depth=None):
        self.direction = direction
        self.topic = topic  # the DDS topic's last part
        self.dds_type = dds_type
        self.version = version
        self.msg = msg
        self.size = size
        self.interval = interval
        self.vidi_topic = vidi_topic or topic
        self.depth = depth


def camel(name):
    return "".join(p.capitalize() for p in name.split("_"))


def _number(text, where, what, low, high):
    if not text.isdigit() or not low <= int(text) <= high:
        raise md.DefinitionError("%s: bad %s '%s'" % (where, what, text))
    return int(text)


def parse_table(path, text, reg):
    """The writer and reader entries, checked against the message definitions."""
    out, inp = [], []
    for where, line in md.content_lines(path, text):
        parts = line.split()
        if parts[0] == "out" and len(parts) == 6:
            _, topic, dds_type, version, size, interval = parts
            vidi_topic = topic
        elif parts[0] == "in" and len(parts) == 6:
            _, topic, dds_type, version, vidi_topic, depth = parts
        else:
            raise md.DefinitionError("%s: expected 'out TOPIC TYPE VERSION BYTES INTERVAL' "
                                     "or 'in TOPIC TYPE VERSION VIDI_TOPIC DEPTH'" % where)
        if vidi_topic not in reg.topic_ids:
            raise md.DefinitionError("%s: unknown topic '%s'" % (where, vidi_topic))
        msg = reg.message_of(vidi_topic)
        if camel(msg.name) != dds_type:
            raise md.DefinitionError("%s: topic '%s' carries %s, not %s" % (where, vidi_topic, camel(msg.name), dds_type))
        version = _number(version, where, "version", 0, 2**32 - 1)
        if parts[0] == "out":
            e = Entry("out", topic, dds_type, version, msg, size=_number(size, where, "size", 1, 65535),
                      interval=_number(interval, where, "interval", 0, 2**32 - 1))
            if cdr_size(msg) != e.size:
                raise md.DefinitionError("%s: the CDR of %s is %d bytes, the table says %d"
                                         % (where, dds_type, cdr_size(msg), e.size))
            out.append(e)
        else:
            if not re.match(r"^[a-z][a-z0-9_]*$", topic):
                raise md.DefinitionError("%s: bad topic name '%s'" % (where, topic))
            inp.append(Entry("in", topic, dds_type, version, msg, vidi_topic=vidi_topic,
                             depth=_number(depth, where, "depth", 1, 65535)))
    if len(out) != NUM_WRITERS or len(inp) != NUM_READERS:
        raise md.DefinitionError("%s: %d writers and %d readers, expected %d and %d"
                                 % (path, len(out), len(inp), NUM_WRITERS, NUM_READERS))
    return out, inp


def _cdr_end(msg, offset):
    for f in msg.fields:
        for _ in range(f.count):
            if f.struct:
                offset = _cdr_end(f.struct, offset)
            else:
                size = md.BASIC_TYPES[f.type_name][0]
                offset = -(-offset // size) * size + size
    return offset


def cdr_size(msg):
    """The CDR size of a message at the start of a payload."""
    return _cdr_end(msg, 0)


def used_messages(entries):
    """The structures the tables use and the ones they nest, nested ones first."""
    seen = []

    def visit(m):
        for f in m.fields:
            if f.struct:
                visit(f.struct)
        if m not in seen:
            seen.append(m)

    for e in entries:
        visit(e.msg)
    return seen


def _field_code(f, direction):
    """One field's statements; direction 'put' or 'get'."""
    index = "[i]" if f.array is not None else ""
    if f.struct:
        body = "%s_%s(m.%s%s, b, offset_us%s);" % (direction == "put" and "encode" or "decode", f.struct.name,
                                                   f.name, index, "" if direction == "put" else ", now")
    elif f.name in TIME_FIELDS and f.type_name == "uint64" and f.array is None:
        if direction == "put":
            body = "b.put(uint64_t(int64_t(m.%s) + offset_us));" % f.name
        else:
            body = "m.%s = dds_cdr::incoming_time(b.get<uint64_t>(), offset_us, now);" % f.name
    elif direction == "put":
        body = "b.put(m.%s%s);" % (f.name, index)
    else:
        body = "m.%s%s = b.get<%s>();" % (f.name, index, md.BASIC_TYPES[f.type_name][1])
    if f.array is None:
        return "\t%s\n" % body
    return "\tfor (int i = 0; i < %d; i++) {\n\t\t%s\n\t}\n" % (f.array, body)


def header(messages):
    out = [BANNER, "#pragma once\n\n#include <cstddef>\n#include <cstdint>\n\n"
           "#include <dds_cdr/CdrBuffer.h>\n#include <vidi/topics/vidi_topics.h>\n"]
    for m in messages:
        out.append("#include <vidi/topics/%s.h>\n" % m.name)
    out.append("\nnamespace dds_cdr\n{\n\n")
    out.append("// Whole-message codecs: encode returns the bytes written, decode the bytes read,\n"
               "// both -ENOSPC when the buffer is too short. offset_us turns local time into the\n"
               "// agent's (encode) and back (decode, which never gives a time after now).\n")
    out.append("using EncodeFunction = int (*)(const void *msg, uint8_t *buf, size_t len, int64_t offset_us);\n")
    out.append("using DecodeFunction = int (*)(void *msg, const uint8_t *buf, size_t len, int64_t offset_us, "
               "uint64_t now);\n\n")
    for m in messages:
        out.append("static constexpr size_t CDR_SIZE_%s = %d;\n" % (m.name, cdr_size(m)))
        out.append("void encode_%s(const %s &m, CdrBuffer &b, int64_t offset_us);\n" % (m.name, m.struct_name))
        out.append("void decode_%s(%s &m, CdrBuffer &b, int64_t offset_us, uint64_t now);\n"
                   % (m.name, m.struct_name))
        out.append("int encode_%s(const void *msg, uint8_t *buf, size_t len, int64_t offset_us);\n" % m.name)
        out.append("int decode_%s(void *msg, const uint8_t *buf, size_t len, int64_t offset_us, uint64_t now);\n\n"
                   % m.name)
    out.append("} // namespace dds_cdr\n")
    return "".join(out)


def codecs_source(messages):
    out = [BANNER, "#include <dds_codecs/dds_codecs.h>\n\n#include <cerrno>\n#include <cstring>\n\n"
           "namespace dds_cdr\n{\n"]
    for m in messages:
        out.append("\nvoid encode_%s(const %s &m, CdrBuffer &b, int64_t offset_us)\n{\n"
                   "\t(void)offset_us;\n" % (m.name, m.struct_name))
        out.extend(_field_code(f, "put") for f in m.fields)
        out.append("}\n\nvoid decode_%s(%s &m, CdrBuffer &b, int64_t offset_us, uint64_t now)\n{\n"
                   "\t(void)offset_us;\n\t(void)now;\n" % (m.name, m.struct_name))
        out.extend(_field_code(f, "get") for f in m.fields)
        out.append("}\n")
        out.append("\nint encode_%s(const void *msg, uint8_t *buf, size_t len, int64_t offset_us)\n{\n"
                   "\tCdrBuffer b(buf, len);\n"
                   "\tencode_%s(*static_cast<const %s *>(msg), b, offset_us);\n"
                   "\treturn b.ok() ? int(b.position()) : -ENOSPC;\n}\n" % (m.name, m.name, m.struct_name))
        out.append("\nint decode_%s(void *msg, const uint8_t *buf, size_t len, int64_t offset_us, uint64_t now)\n{\n"
                   "\tCdrBuffer b(const_cast<uint8_t *>(buf), len);\n"
                   "\t%s m{};\n"
                   "\tdecode_%s(m, b, offset_us, now);\n\n"
                   "\tif (!b.ok()) {\n\t\treturn -ENOSPC;\n\t}\n\n"
                   "\tmemcpy(msg, &m, sizeof(m));\n"
                   "\treturn int(b.position());\n}\n" % (m.name, m.struct_name, m.name))
    out.append("\n} // namespace dds_cdr\n")
    return "".join(out)


def tables_source(out_entries, in_entries):
    out = [BANNER, "#include <dds_codecs/dds_topic_tables.h>\n\n#include <dds_codecs/dds_codecs.h>\n\n"
           "namespace dds_cdr\n{\n\n"]
    out.append("const SendTopic send_topics[SEND_TOPICS_COUNT] = {\n")
    for e in out_entries:
        out.append("\t{ORB_ID(%s), \"/fmu/out/%s\", \"%s\", %du, %du, %du, encode_%s},\n"
                   % (e.topic, e.topic, e.dds_type, e.version, e.size, e.interval, e.msg.name))
    out.append("};\n\nconst ReceiveTopic receive_topics[RECEIVE_TOPICS_COUNT] = {\n")
    for e in in_entries:
        out.append("\t{ORB_ID(%s), \"/fmu/in/%s\", \"%s\", %du, %du, sizeof(%s), decode_%s},\n"
                   % (e.vidi_topic, e.topic, e.dds_type, e.version, e.depth, e.msg.struct_name, e.msg.name))
    out.append("};\n\n} // namespace dds_cdr\n")
    return "".join(out)


def tables_header():
    return (BANNER + "#pragma once\n\n#include <cstddef>\n#include <cstdint>\n\n"
            "#include <dds_codecs/dds_codecs.h>\n#include <vidi/topics/vidi_topics.h>\n\n"
            "namespace dds_cdr\n{\n\n"
            "static constexpr size_t SEND_TOPICS_COUNT = %d;\n"
            "static constexpr size_t RECEIVE_TOPICS_COUNT = %d;\n\n"
            "// A topic the bridge writes: from vIDI instance 0 to the DDS topic rt/[ns/]<topic>[_v<version>].\n"
            "struct SendTopic {\n\tconst orb_metadata *meta;\n\tconst char *topic;\n\tconst char *dds_type;\n"
            "\tuint32_t message_version;\n\tuint32_t topic_size;\n\tuint32_t publish_interval_ms;\n"
            "\tEncodeFunction encode;\n};\n\n"
            "// A topic the bridge reads from DDS and publishes on vIDI.\n"
            "struct ReceiveTopic {\n\tconst orb_metadata *meta;\n\tconst char *topic;\n\tconst char *dds_type;\n"
            "\tuint32_t message_version;\n\tuint16_t queue_depth;\n\tuint16_t struct_size;\n"
            "\tDecodeFunction decode;\n};\n\n"
            "extern const SendTopic send_topics[SEND_TOPICS_COUNT];\n"
            "extern const ReceiveTopic receive_topics[RECEIVE_TOPICS_COUNT];\n\n"
            "} // namespace dds_cdr\n" % (NUM_WRITERS, NUM_READERS))


def _idl_name(name):
    return "_" + name if name.lower() in IDL_KEYWORDS else name


def idl(msg):
    type_name = camel(msg.name) + "_"
    out = ["// Generated from msg/%s.msg; do not edit.\n\n" % msg.name]
    for n in msg.nested():
        out.append("#include \"%s.idl\"\n" % camel(n.name))
    if msg.nested():
        out.append("\n")
    out.append("module kav_msgs {\n\tmodule msg {\n\t\tmodule dds_ {\n")
    out.append("\t\t\tstruct %s {\n" % type_name)
    for f in msg.fields:
        t = "kav_msgs::msg::dds_::%s_" % camel(f.struct.name) if f.struct else IDL_TYPES[f.type_name]
        arr = "[%d]" % f.array if f.array is not None else ""
        out.append("\t\t\t\t%s %s%s;\n" % (t, _idl_name(f.name), arr))
    out.append("\t\t\t};\n\t\t};\n\t};\n};\n")
    return "".join(out)


def outputs(reg, table_path):
    out_entries, in_entries = parse_table(table_path, pathlib.Path(table_path).read_text(), reg)
    messages = used_messages(out_entries + in_entries)
    files = {
        "include/dds_codecs/dds_codecs.h": lambda: header(messages),
        "include/dds_codecs/dds_topic_tables.h": tables_header,
        "src/dds_codecs.cpp": lambda: codecs_source(messages),
        "src/dds_topic_tables.cpp": lambda: tables_source(out_entries, in_entries),
    }
    for m in messages:
        files["idl/kav_msgs/msg/%s.idl" % camel(m.name)] = lambda m=m: idl(m)
    return files


def main(argv=None):
    return generate_topics.run(__doc__.split("\n")[0], lambda reg, args: outputs(reg, args.table), argv,
                               extra_args=("--table",))


if __name__ == "__main__":
    sys.exit(main())
