#!/usr/bin/env python3
"""BST telemetry of the booted image: started by the start script with TEL_BST_EN 1, found on the
external bus 2 when the part is placed, and no instance without it."""
import subprocess
import sys
import tempfile
import unittest

IMAGE = None


def run_image(root, stdin, extra=()):
    args = [IMAGE, "--root", root, "--pace", "0"] + list(extra)
    p = subprocess.run(args, input=stdin, capture_output=True, text=True, timeout=180)
    return p.stdout + p.stderr


def enable_and_boot(root, extra):
    run_image(root, "param set TEL_BST_EN 1\nparam save\nreboot\n", extra)
    return run_image(root, "usleep 2000000\nbst status\n", extra)


class BstBootTest(unittest.TestCase):
    def test_off_by_default(self):
        with tempfile.TemporaryDirectory() as root:
            out = run_image(root, "usleep 2000000\nbst status\n", ["--external", "bst"])
        self.assertNotIn("bst: command not found", out)
        self.assertNotIn("Running on I2C Bus", out)

    def test_placed_device_is_started_by_the_start_script(self):
        with tempfile.TemporaryDirectory() as root:
            out = enable_and_boot(root, ["--external", "bst"])
        # bus 1 has the airspeed sensor at 0x76, which is no BST device
        self.assertIn("Running on I2C Bus 2, Address 0x76", out)
        self.assertNotIn("Running on I2C Bus 1", out)

    def test_without_the_device_nothing_runs(self):
        with tempfile.TemporaryDirectory() as root:
            out = enable_and_boot(root, [])
        self.assertIn("no devices found", out)
        self.assertNotIn("Running on I2C Bus", out)


if __name__ == "__main__":
    IMAGE = sys.argv.pop(1)
    unittest.main()
