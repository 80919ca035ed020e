#!/usr/bin/env python3
"""Telemetry receivers on a serial port of the booted image: a receiver placed with --serial-part on
GPS 2 (/dev/ttyS5) and the port chosen by its parameter (202) make the start script start the driver
there, which finds the receiver and answers it; hott_sensors on a port with a HoTT GAM sensor
publishes the sensor's battery readings as esc_status."""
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

    def test_hott_receiver_answered(self):
        with tempfile.TemporaryDirectory() as root:
            run_image(root, "param set TEL_HOTT_CONFIG 202\nparam save\n")
            p = run_image(root, "usleep 6000000\nhott_telemetry status\n", args=("--serial-part", "/dev/ttyS5=hott_rx"))
        out = p.stdout + p.stderr
        self.assertIn("Starting HoTT Telemetry on /dev/ttyS5", out)
        self.assertIn("is running", out)
        replies = re.search(r"bin replies\s*: (\d+) events", out)
        self.assertIsNotNone(replies, out[-3000:])
        self.assertGreater(int(replies.group(1)), 10)
        self.assertRegex(out, r"unknown replies : [1-9]")

    def test_hott_gam_sensor_gives_esc_status(self):
        with tempfile.TemporaryDirectory() as root:
            p = run_image(root, "hott_sensors start -d /dev/ttyS5\nusleep 3000000\nhott_sensors status\n"
                          "listener esc_status\nlistener battery_status\n", args=("--serial-part", "/dev/ttyS5=hott_gam"))
        out = p.stdout + p.stderr
        self.assertIn("is running", out)
        esc = re.search(r"TOPIC: esc_status\n(.*?)(?=\nnsh>|\nTOPIC:|\Z)", out, re.S)
        bat = re.search(r"TOPIC: battery_status\n(.*?)(?=\nnsh>|\nTOPIC:|\Z)", out, re.S)
        self.assertIsNotNone(esc, out[-3000:])
        self.assertIsNotNone(bat, out[-3000:])
        self.assertRegex(esc.group(1), r"esc_count: 1\b")
        volts = float(re.search(r"esc_voltage: ([-\d.]+)", esc.group(1)).group(1))
        battery = float(re.search(r"\bvoltage_v: ([-\d.]+)", bat.group(1)).group(1))
        self.assertAlmostEqual(volts, battery, delta=0.3)

    def test_unknown_serial_part_is_refused(self):
        with tempfile.TemporaryDirectory() as root:
            for arg in ("/dev/ttyS5=frsky", "/dev/ttyS5", "ttyS5=frsky_sport"):
                p = run_image(root, "", args=("--serial-part", arg), timeout=30)
                self.assertNotEqual(p.returncode, 0, arg)
                self.assertIn("--serial-part /dev/ttySn=PART", p.stderr)


if __name__ == "__main__":
    IMAGE = sys.argv.pop(1)
    unittest.main()
