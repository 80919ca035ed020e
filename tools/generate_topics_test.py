#!/usr/bin/env python3
"""Tests of the message generator: parsing, layout, hashes, format table, compression."""
import pathlib
import random
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import generate_topics as gen  # noqa: E402
import heatshrink  # noqa: E402
import msg_definitions as md  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parent.parent


def registry(defs, topics=None):
    """defs: {name: text}; topics default to every topic the definitions name."""
    messages = [md.parse_definition("%s.msg" % name, text) for name, text in defs.items()]
    if topics is None:
        topics = [(t, 1) for m in messages for t in m.topics]
    return md.Registry(messages, topics)


class CompressionTest(unittest.TestCase):
    def test_bit_layout(self):
        # tag 1 + 'A' (0x41) = 1 0100 0001, padded with zeros
        self.assertEqual(heatshrink.compress(b"A"), b"\xa0\x80")
        # 'x' then a back-reference offset 1, count 7: 1 01111000 0 00000000 0110
        self.assertEqual(heatshrink.compress(b"x" * 8), bytes([0xBC, 0x00, 0x18]))

    def test_round_trip(self):
        rng = random.Random(7)
        samples = [b"", b"a", b"ab" * 300, bytes(range(256)) * 3,
                   bytes(rng.randrange(4) for _ in range(5000)),
                   bytes(rng.randrange(256) for _ in range(3000))]
        for data in samples:
            packed = heatshrink.compress(data)
            self.assertEqual(heatshrink.decompress(packed), data)

    def test_references_stay_in_window_and_lookahead(self):
        data = b"0123456789abcdefXYZ" + bytes(300) + b"0123456789abcdefXYZ"
        self.assertEqual(heatshrink.decompress(heatshrink.compress(data)), data)
        # a repeat further back than 256 bytes cannot be referenced: it costs literals
        self.assertGreater(len(heatshrink.compress(data)), len(heatshrink.compress(data[:-19])) + 15)

    def test_repetitive_data_shrinks(self):
        data = b"\x89 timestamp;\x8a[3] xyz;" * 100
        self.assertLess(len(heatshrink.compress(data)), len(data) // 4)


class ParseTest(unittest.TestCase):
    def test_fields_constants_and_comments(self):
        m = md.parse_definition("foo.msg", """
# a comment
topics foo foo_other
uint64 timestamp   # microseconds
float[3] xyz
uint8 MODE_A = 3
int16 NEG = -0x10
float GAIN = 1.5
bool ON = true
bar[2] bars
""")
        self.assertEqual(m.topics, ["foo", "foo_other"])
        self.assertEqual([(f.type_name, f.array, f.name) for f in m.fields],
                         [("uint64", None, "timestamp"), ("float", 3, "xyz"), ("bar", 2, "bars")])
        self.assertEqual([(c.name, c.value) for c in m.constants],
                         [("MODE_A", 3), ("NEG", -16), ("GAIN", 1.5), ("ON", True)])

    def test_malformed_definitions(self):
        head = "topics foo\nuint64 timestamp\n"
        cases = {
            "zero array": head + "uint8[0] x\n",
            "duplicate field": head + "uint8 x\nfloat x\n",
            "keyword": head + "uint8 delete\n",
            "garbage": head + "uint8 x y\n",
            "padding by hand": head + "uint8[3] _padding0\n",
            "constant range": head + "uint8 BIG = 256\n",
            "constant lower case": head + "uint8 big = 1\n",
            "bool constant": head + "bool B = 1\n",
            "float constant": head + "float F = abc\n",
            "no topics": "uint64 timestamp\n",
            "empty topics": "topics\nuint64 timestamp\n",
            "two topics lines": head + "topics bar\n",
            "topic twice": "topics foo foo\nuint64 timestamp\n",
            "timestamp not first": "topics foo\nuint8 x\nuint64 timestamp\n",
            "timestamp type": "topics foo\nuint32 timestamp\n",
            "too many topics": "topics " + " ".join("t%d" % i for i in range(11)) + "\nuint64 timestamp\n",
        }
        for what, text in cases.items():
            with self.subTest(what):
                with self.assertRaises(md.DefinitionError):
                    md.parse_definition("foo.msg", text)

    def test_malformed_sets(self):
        base = "uint64 timestamp\n"
        cases = {
            "unknown nested type": ({"a": "topics a\n" + base + "nope x\n"}, None),
            "topic not listed": ({"a": "topics a b\n" + base}, [("a", 1)]),
            "topic without definition": ({"a": "topics a\n" + base}, [("a", 1), ("b", 1)]),
            "topic in two definitions": ({"a": "topics a\n" + base, "b": "topics b a\n" + base}, [("a", 1), ("b", 1)]),
            "self nesting": ({"a": "topics a\n" + base + "a inner\n"}, None),
            "nesting cycle": ({"a": "topics a\n" + base + "b x\n", "b": "topics b\n" + base + "a y\n"}, None),
            "two nested types": ({"a": "topics a\n" + base + "b x\nc y\n", "b": "topics b\n" + base,
                                  "c": "topics c\n" + base}, None),
            "nested not a topic name": ({"a": "topics a\n" + base + "s x\n", "s": "topics t\n" + base}, None),
        }
        for what, (defs, topics) in cases.items():
            with self.subTest(what):
                with self.assertRaises(md.DefinitionError):
                    registry(defs, topics)

    def test_malformed_topic_list(self):
        for text in ("a 3\n", "a 0\n", "a 256\n", "a\n", "a 1\na 2\n", "A 1\n"):
            with self.subTest(text):
                with self.assertRaises(md.DefinitionError):
                    md.parse_topic_list("topics.list", text)
        self.assertEqual(md.parse_topic_list("t", "# c\nb 1\na 16\n"), [("b", 1), ("a", 16)])


class LayoutTest(unittest.TestCase):
    def test_largest_first_stable_and_trailing_padding(self):
        reg = registry({"a": "topics a\nuint64 timestamp\nuint8 x\nfloat f\nuint8 y\ndouble d\nuint16[3] h\nuint8 z\n"})
        m = reg.message_of("a")
        self.assertEqual([f.name for f in m.layout], ["timestamp", "d", "f", "h", "x", "y", "z"])
        self.assertEqual(m.size_no_padding, 8 + 8 + 4 + 6 + 3)
        self.assertEqual(m.size, 32)

    def test_three_bytes_after_timestamp(self):
        m = registry({"a": "topics a\nuint64 timestamp\nuint8 x\nuint8 y\nbool z\n"}).message_of("a")
        self.assertEqual((m.size, m.size_no_padding), (16, 11))

    def test_nested(self):
        reg = registry({"outer": "topics outer\nuint64 timestamp\nuint8 n\ninner[3] items\n",
                        "inner": "topics inner\nuint64 timestamp\nfloat v\n"})
        inner, outer = reg.message_of("inner"), reg.message_of("outer")
        self.assertEqual(inner.size, 16)
        self.assertEqual([f.name for f in outer.layout], ["timestamp", "items", "n"])
        self.assertEqual((outer.size_no_padding, outer.size), (8 + 48 + 1, 64))
        self.assertEqual(gen.format_table(reg)[:1], b"\x01")

    def test_hashes(self):
        reg = registry({"a": "topics a a2\nuint64 timestamp\nfloat v\n",
                        "b": "topics b\nuint64 timestamp\nfloat v\n",
                        "c": "topics c\nuint64 timestamp\nfloat w\n"})
        a, b, c = (reg.message_of(t) for t in "abc")
        self.assertNotEqual(a.hash, b.hash)
        self.assertNotEqual(b.hash, c.hash)
        # constants and comments do not change the layout hash
        again = registry({"a": "topics a a2\n# note\nuint64 timestamp\nfloat v\nuint8 K = 1\n"}).message_of("a")
        self.assertEqual(again.hash, a.hash)


class FormatTableTest(unittest.TestCase):
    def test_entry_encoding(self):
        reg = registry({"m": "topics t0 t1 t2 t3 t4\nuint64 timestamp\nint32 val\nuint8[64] junk\n"},
                       [("t0", 16), ("t1", 16), ("t3", 16), ("t4", 16), ("t2", 16)])
        table = gen.format_table(reg)
        self.assertEqual(table, b"\x05" + bytes([0, 0, 1, 0, 4, 0, 2, 0, 3, 0]) + b"\x00"
                         + b"\x89 timestamp;\x84 val;\x86[64] junk;\x86[4] _padding0;\x00")

    def test_nested_entry(self):
        reg = registry({"esc_status": "topics esc_status\nuint64 timestamp\nuint8 count\nesc_report[2] esc\n",
                        "esc_report": "topics esc_report\nuint64 timestamp\nfloat rpm\n"})
        table = gen.format_table(reg)
        entry = table[table.index(b"\x00", 8) + 1:]
        self.assertTrue(entry.startswith(b"\x01\x00\x00\x01\x01\x00\x89 timestamp;esc_report[2] esc;\x86 count;"),
                        entry)


class TreeTest(unittest.TestCase):
    """The definitions of the tree."""

    @classmethod
    def setUpClass(cls):
        cls.reg = md.load(ROOT / "msg", ROOT / "msg" / "topics.list")

    def test_counts(self):
        self.assertEqual(len(self.reg.topics), 313)
        self.assertEqual(len(self.reg.messages), 246)
        self.assertEqual(self.reg.topic_ids["action_request"], 0)
        self.assertEqual(self.reg.topic_ids["yaw_estimator_status"], 312)
        queues = sorted(q for _, q in self.reg.topics)
        self.assertEqual({q: queues.count(q) for q in set(queues)},
                         {1: 266, 2: 7, 4: 13, 8: 13, 16: 10, 32: 3, 64: 1})

    def test_generator_writes_what_it_lists(self):
        with tempfile.TemporaryDirectory() as out:
            args = ["--msg-dir", str(ROOT / "msg"), "--topic-list", str(ROOT / "msg" / "topics.list"),
                    "--out-dir", out]
            self.assertEqual(gen.main(args), 0)
            written = sorted(str(p) for p in pathlib.Path(out).rglob("*") if p.is_file())
            files = gen.outputs(self.reg)
            self.assertEqual(written, sorted(str(pathlib.Path(out) / f) for f in files))

    def test_table_round_trip(self):
        table = gen.format_table(self.reg)
        self.assertEqual(heatshrink.decompress(heatshrink.compress(table)), table)

    def test_malformed_tree_fails(self):
        with tempfile.TemporaryDirectory() as d:
            for p in (ROOT / "msg").glob("*.msg"):
                (pathlib.Path(d) / p.name).write_text(p.read_text())
            (pathlib.Path(d) / "action_request.msg").write_text("topics action_request\nuint64 timestamp\nfloat[x] y\n")
            args = ["--msg-dir", d, "--topic-list", str(ROOT / "msg" / "topics.list"), "--out-dir", d + "/out"]
            self.assertEqual(gen.main(args), 1)


if __name__ == "__main__":
    unittest.main()
