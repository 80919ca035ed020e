#!/usr/bin/env python3
"""Tests of the bridge generator: CDR sizes, the table checks, the codecs' statements, IDL."""
import pathlib
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import generate_dds as gen  # noqa: E402
import msg_definitions as md  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parent.parent
TABLE = ROOT / "src/modules/uxrce_dds_client/dds_topics.list"


def registry(defs):
    messages = [md.parse_definition("%s.msg" % name, text) for name, text in defs.items()]
    return md.Registry(messages, [(t, 1) for m in messages for t in m.topics])


SMALL = {
    "inner": "topics inner\nuint64 timestamp\nuint8 flag\n",
    "outer": "topics outer\nuint64 timestamp\nuint8 a\nuint16 b\nuint8 c\nfloat d\ninner[2] items\nbool e\n",
}


class CdrSizeTest(unittest.TestCase):
    def test_alignment_counts_from_the_payload_start(self):
        reg = registry(SMALL)
        # inner: 8 + 1
        self.assertEqual(gen.cdr_size(reg.message_of("inner")), 9)
        # outer: 8, a 1, pad 1, b 2, c 1, pad 3, d 4 = 20; items: pad 4, 9, pad 7, 9 = 49; e = 50
        self.assertEqual(gen.cdr_size(reg.message_of("outer")), 50)

    def test_the_tree_meets_every_outgoing_size(self):
        reg = md.load(ROOT / "msg", ROOT / "msg/topics.list")
        out, inp = gen.parse_table(TABLE, TABLE.read_text(), reg)
        self.assertEqual((len(out), len(inp)), (27, 38))
        sizes = {e.topic: gen.cdr_size(e.msg) for e in out}
        self.assertEqual(sizes["vehicle_command_ack"], 25)
        self.assertEqual(sizes["vehicle_status"], 83)
        vc = next(e for e in inp if e.topic == "vehicle_command")
        self.assertEqual(gen.cdr_size(vc.msg), 56)


class TableTest(unittest.TestCase):
    def setUp(self):
        self.reg = registry(SMALL)

    def parse(self, text):
        return gen.parse_table("t.list", text, self.reg)

    def test_refusals(self):
        for text, needle in [
            ("out outer Outer 0 49 10\n", "the CDR of Outer is 50 bytes, the table says 49"),
            ("out outer Inner 0 50 10\n", "carries Outer, not Inner"),
            ("out nothing Outer 0 50 10\n", "unknown topic 'nothing'"),
            ("in x Outer 0 outer\n", "expected"),
            ("out outer Outer 0 50 10\n", "1 writers and 0 readers"),
        ]:
            with self.assertRaises(md.DefinitionError) as e:
                self.parse(text)
            self.assertIn(needle, str(e.exception))


class CodeTest(unittest.TestCase):
    def setUp(self):
        self.reg = registry(SMALL)

    def test_definition_order_and_time_fields(self):
        src = gen.codecs_source([self.reg.message_of("inner"), self.reg.message_of("outer")])
        enc = src[src.index("void encode_outer("):src.index("void decode_outer(")]
        order = [enc.index(s) for s in ("offset_us));", "m.a)", "m.b)", "m.c)", "m.d)",
                                        "encode_inner(m.items[i]", "m.e)")]
        self.assertEqual(order, sorted(order))
        self.assertIn("b.put(uint64_t(int64_t(m.timestamp) + offset_us));", enc)
        self.assertIn("m.timestamp = dds_cdr::incoming_time(b.get<uint64_t>(), offset_us, now);", src)

    def test_idl(self):
        text = gen.idl(self.reg.message_of("outer"))
        self.assertIn('#include "Inner.idl"', text)
        self.assertIn("struct Outer_ {", text)
        for line in ("unsigned long long timestamp;", "uint8 a;", "unsigned short b;", "float d;",
                     "kav_msgs::msg::dds_::Inner_ items[2];", "boolean e;"):
            self.assertIn(line, text)
        self.assertLess(text.index(" a;"), text.index(" b;"))

    def test_idl_keyword_fields_are_escaped(self):
        reg = registry({"k": "topics k\nuint64 timestamp\nuint8 module\n"})
        self.assertIn("uint8 _module;", gen.idl(reg.message_of("k")))


if __name__ == "__main__":
    unittest.main()
