#!/usr/bin/env python3
"""Tests of the MAVLink message-definitions tool: extraction, the checks on every message and the header."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

TOOL = pathlib.Path(__file__).resolve().parent / "mavlink_messages.py"

TABLE = """# set minimal
msg 0 HEARTBEAT 9 50 1
  f custom_mode uint32_t 0 0 0
  f type uint8_t 0 4 0
  f autopilot uint8_t 0 5 0
  f base_mode uint8_t 0 6 0
  f system_status uint8_t 0 7 0
  f mavlink_version uint8_t 0 8 0
enum MAV_TYPE
  e 0 MAV_TYPE_GENERIC
msg 4 PING 14 237 0
  f time_usec uint64_t 0 0 0
  f seq uint32_t 0 8 0
  f target_system uint8_t 0 12 0
  f target_component uint8_t 0 13 0
msg 2 SYSTEM_TIME 12 137 0
  f time_unix_usec uint64_t 0 0 0
  f time_boot_ms uint32_t 0 8 0
"""


def run(*args):
    return subprocess.run([sys.executable, str(TOOL), *args], capture_output=True, text=True)


class MavlinkMessagesTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.path = pathlib.Path(self.dir.name)
        (self.path / "table.txt").write_text(TABLE)

    def tearDown(self):
        self.dir.cleanup()

    def test_extract_keeps_named_and_listed_messages_without_enums(self):
        r = run("extract", str(self.path / "table.txt"), str(self.path / "defs.txt"), "PING")
        self.assertEqual(r.returncode, 0, r.stderr)
        defs = (self.path / "defs.txt").read_text()
        self.assertIn("msg 0 HEARTBEAT 9 50\n", defs)
        self.assertIn("msg 4 PING 14 237\n", defs)
        self.assertNotIn("SYSTEM_TIME", defs)
        self.assertNotIn("enum", defs)

    def test_header_has_structs_offsets_and_sorted_table(self):
        run("extract", str(self.path / "table.txt"), str(self.path / "defs.txt"), "PING", "SYSTEM_TIME")
        r = run("generate", str(self.path / "m.h"), str(self.path / "defs.txt"))
        self.assertEqual(r.returncode, 0, r.stderr)
        h = (self.path / "m.h").read_text()
        self.assertIn("struct ping_s {", h)
        self.assertIn("static_assert(offsetof(ping_s, target_component) == 13", h)
        self.assertLess(h.index("{0, 50, 9, 9, -1, -1, \"HEARTBEAT\"}"), h.index("{2, 137,"))
        self.assertIn("{4, 237, 14, 14, 12, 13, \"PING\"}", h)

    def test_wrong_definitions_fail(self):
        cases = {
            "crc extra": TABLE.replace("msg 4 PING 14 237 0", "msg 4 PING 14 236 0"),
            "offset": TABLE.replace("f seq uint32_t 0 8 0", "f seq uint32_t 0 9 0"),
            "length": TABLE.replace("msg 2 SYSTEM_TIME 12 137 0", "msg 2 SYSTEM_TIME 13 137 0"),
            "type": TABLE.replace("f seq uint32_t", "f seq uint24_t"),
        }
        for name, text in cases.items():
            (self.path / "bad.txt").write_text(text)
            r = run("extract", str(self.path / "bad.txt"), str(self.path / "out.txt"), "PING", "SYSTEM_TIME")
            self.assertNotEqual(r.returncode, 0, name)

    def test_an_id_defined_twice_fails(self):
        run("extract", str(self.path / "table.txt"), str(self.path / "defs.txt"))
        r = run("generate", str(self.path / "m.h"), str(self.path / "defs.txt"), str(self.path / "defs.txt"))
        self.assertNotEqual(r.returncode, 0)


if __name__ == "__main__":
    unittest.main()
