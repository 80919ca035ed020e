#!/usr/bin/env python3
"""The GNSS receiver in the booted image: the gps command finds and configures the simulated u-blox
receiver on /dev/ttyS2 and publishes a 3D fix at the vehicle's place within the stated accuracy. With
SEP_PORT1_CFG on GPS 1 (201) and a simulated Septentrio receiver placed there by --serial-part, the start
script starts the septentrio driver there instead (the gps module finds the port taken), with the same
accuracy and UTC from the receiver's GPS time."""
import math
import re
import subprocess
import sys
import tempfile
import unittest

IMAGE = None
# The start place of the default world; the vehicle stands on the ground there.
START = (47.397742, 8.545594)
UTC_START = 1780315200   # the simulated receivers' clock at boot


def run_image(root, stdin, args=(), timeout=180):
    return subprocess.run([IMAGE, "--root", root, "--pace", "0", *args], input=stdin, capture_output=True,
                          text=True, timeout=timeout)


def field(out, name):
    values = re.findall(r"^\s*%s: (\S+)" % name, out, re.M)
    return values[-1] if values else None


class GpsBootTest(unittest.TestCase):
    def test_fix_at_the_vehicles_place(self):
        with tempfile.TemporaryDirectory() as root:
            p = run_image(root, "usleep 12000000\ngps status\nlistener sensor_gps\n")
            out = p.stdout + p.stderr
            self.assertNotIn("nsh: gps: command not found", out)
            self.assertIn("GPS device configured @ 115200 baud", out)
            self.assertIn("protocol: UBX", out)
            self.assertIn("status: OK, port: /dev/ttyS2, baudrate: 115200", out)
            self.assertIn("Type: 0xA9, SERIAL:2", out)
            self.assertEqual(field(out, "fix_type"), "3", out[-3000:])
            rate = re.search(r"rate publication:\s+([\d.]+) Hz", out)
            self.assertIsNotNone(rate, out[-3000:])
            self.assertAlmostEqual(float(rate.group(1)), 8.0, delta=0.5)   # a u-blox 9 at 125 ms

            self.assert_fix_at_start(out)
            self.assertGreater(int(field(out, "time_utc_usec")), 1234567890 * 1000000)

    def test_septentrio_on_gps1(self):
        with tempfile.TemporaryDirectory() as root:
            run_image(root, "param set SEP_PORT1_CFG 201\nparam set SER_GPS1_BAUD 230400\nparam save\n")
            p = run_image(root, "usleep 12000000\nseptentrio status\nlistener sensor_gps\n",
                          args=("--serial-part", "/dev/ttyS2=septentrio"))
        out = p.stdout + p.stderr
        self.assertIn("Starting GPS Port on /dev/ttyS2", out)
        self.assertIn("Conflicting config for /dev/ttyS2", out)
        self.assertIn("health: OK, port: /dev/ttyS2, baud rate: 230400", out, out[-3000:])
        self.assertIn("Type: 0xA4", out)
        self.assertEqual(field(out, "fix_type"), "3", out[-3000:])
        self.assert_fix_at_start(out)
        # UTC, not GPS time: 18 leap seconds apart
        self.assertAlmostEqual(int(field(out, "time_utc_usec")) / 1e6, UTC_START + 12.0, delta=3.0)

    def assert_fix_at_start(self, out):
        lat = float(field(out, "latitude_deg"))
        lon = float(field(out, "longitude_deg"))
        eph = float(field(out, "eph"))
        north = math.radians(lat - START[0]) * 6378137.0
        east = math.radians(lon - START[1]) * 6378137.0 * math.cos(math.radians(START[0]))
        self.assertLess(math.hypot(north, east), 3.0 * eph, (lat, lon, eph))
        self.assertGreater(eph, 0.3)
        self.assertLess(abs(float(field(out, "vel_n_m_s"))), 0.3)


if __name__ == "__main__":
    IMAGE = sys.argv.pop(1)
    unittest.main()
