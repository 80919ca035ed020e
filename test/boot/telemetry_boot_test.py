#!/usr/bin/env python3
"""Telemetry receivers on a serial port of the booted image: a receiver placed with --serial-part on
GPS 2 (/dev/ttyS5) and the port chosen by its parameter (202) make the start script start the driver
there, which finds the receiver and answers it."""
import re
import subprocess
import sys
import tempfile
import unittest

IMAGE = None


def run_image(root, stdin, args=(), timeout=180):
    return subprocess.run([IMAGE, "--root", root, "--pace", "0", "--airframe", "4001", *args], input=stdin,
                          capture_output=True, text=True, timeout=timeout)


class TelemetryBootTest(unittest.TestCase):
    def test_frsky_receivers_found_on_their_port(self):
        cases = (("frsky_sport_single_invert", "SPORT (single wire, inverted)"), ("frsky_dtype", "DTYPE"))
        for part, state in cases:
            with self.subTest(part=part), tempfile.TemporaryDirectory() as root:
                run_image(root, "param set TEL_FRSKY_CONFIG 202\nparam save\n")
                p = run_image(root, "usleep 8000000\nfrsky_telemetry status\n",
                              args=("--serial-part", "/dev/ttyS5=" + part))
                out = p.stdout + p.stderr
                self.assertIn("Starting FrSky Telemetry on /dev/ttyS5", out)
                self.assertIn("running: " + state + "\n", out)
                self.assertIn("port: /dev/ttyS5", out)
                sent = re.search(r"packets sent: (\d+)", out)
                self.assertIsNotNone(sent, out[-3000:])
                self.assertGreater(int(sent.group(1)), 10)

    def test_unknown_serial_part_is_refused(self):
        with tempfile.TemporaryDirectory() as root:
            for arg in ("/dev/ttyS5=frsky", "/dev/ttyS5", "ttyS5=frsky_sport"):
                p = run_image(root, "", args=("--serial-part", arg), timeout=30)
                self.assertNotEqual(p.returncode, 0, arg)
                self.assertIn("--serial-part /dev/ttySn=PART", p.stderr)


if __name__ == "__main__":
    IMAGE = sys.argv.pop(1)
    unittest.main()
