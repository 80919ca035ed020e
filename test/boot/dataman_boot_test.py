#!/usr/bin/env python3
"""The mission store in the booted image: a new card gets an empty store that tools/dataman_reader.py
reads, a foreign store is emptied, and without a card the store does not start."""
import os
import subprocess
import sys
import tempfile
import unittest

IMAGE = None
TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
sys.path.insert(0, TOOLS)
import dataman_reader  # noqa: E402


def run_image(root, stdin, args=(), timeout=120):
    return subprocess.run([IMAGE, "--root", root, "--pace", "0", "--airframe", "4001", *args], input=stdin,
                          capture_output=True, text=True, timeout=timeout)


def store_file(root):
    return os.path.join(root, "sdcard", "dataman")


class DatamanBootTest(unittest.TestCase):
    def test_new_card_gets_an_empty_store(self):
        with tempfile.TemporaryDirectory() as root:
            p = run_image(root, "usleep 1000000\ndataman status\n")
            out = p.stdout + p.stderr
            self.assertNotIn("nsh: dataman: command not found", out)
            self.assertIn("data manager file '/fs/microsd/dataman' size is 128596 bytes", out)
            self.assertIn("Writes   ", out)
            with open(store_file(root), "rb") as f:
                store = dataman_reader.Store(f.read())
            self.assertTrue(store.key_valid())
            self.assertEqual(store.mission()["count"], 0)
            self.assertEqual(store.mission()["mission_dataman_id"], 6)
            self.assertEqual(store.mission_items(), [])
            self.assertEqual(store.fence_points(), [])
            self.assertEqual(store.rally_points(), [])

    def test_foreign_store_is_emptied(self):
        with tempfile.TemporaryDirectory() as root:
            run_image(root, "usleep 100000\n")
            with open(store_file(root), "r+b") as f:
                data = bytearray(f.read())
                data[:1920] = bytes([56, 0, 0, 0] + [0x11] * 56) * 32   # rally points of an old format
                old_key = (0x000000053828A388).to_bytes(8, "little")
                data[128516:128528] = bytes([8, 0, 0, 0]) + old_key
                f.seek(0)
                f.write(data)
            run_image(root, "usleep 100000\n")
            with open(store_file(root), "rb") as f:
                store = dataman_reader.Store(f.read())
            self.assertTrue(store.key_valid())
            self.assertEqual(store.record(dataman_reader.TYPES.index(("SAFE_POINTS_0", 32, 56)), 5), b"")

    def test_without_card_the_store_does_not_start(self):
        with tempfile.TemporaryDirectory() as root:
            p = run_image(root, "usleep 100000\ndataman status\n", args=("--no-sdcard",))
            out = p.stdout + p.stderr
            self.assertIn("dataman start failed", out)
            self.assertIn("dataman worker thread not running", out)


if __name__ == "__main__":
    IMAGE = sys.argv.pop(1)
    unittest.main()
