#!/usr/bin/env python3
"""The other GNSS protocols in the booted image: a simulated receiver placed on GPS 1 (/dev/ttyS2) in
place of the u-blox by --serial-part is detected with GPS_1_PROTOCOL 0, named by `gps status`, and
publishes a 3D fix at the vehicle's place within the simulator's stated accuracy."""
import math
import re
import subprocess
import sys
import tempfile
import unittest

IMAGE = None
START = (47.397742, 8.545594)
STATED_ACCURACY_M = 1.2   # the simulated receivers' horizontal accuracy figure

# part, protocol named by gps status, device type, baud rate after configuration
PARTS = [
    ("ashtech", "ASHTECH", "0xA0", 115200),
    ("mtk", "MTK", "0xA3", 38400),
    ("emlid", "EMLIDREACH", "0xA1", 115200),
    ("femto", "FEMTOMES", "0xA2", 115200),
]


def field(out, name):
    values = re.findall(r"^\s*%s: (\S+)" % name, out, re.M)
    return values[-1] if values else None


class GpsProtocolsBootTest(unittest.TestCase):
    def test_each_protocol_detected_on_gps1(self):
        for part, protocol, device_type, baud in PARTS:
            with self.subTest(part=part), tempfile.TemporaryDirectory() as root:
                script = ("param set GPS_1_PROTOCOL 0\ngps stop\ngps start -d /dev/ttyS2 -b p:SER_GPS1_BAUD\n"
                          "usleep 40000000\ngps status\nlistener sensor_gps\n")
                p = subprocess.run([IMAGE, "--root", root, "--pace", "0", "--serial-part", "/dev/ttyS2=" + part],
                                   input=script, capture_output=True, text=True, timeout=240)
                out = p.stdout + p.stderr
                self.assertIn("protocol: %s" % protocol, out, out[-3000:])
                self.assertIn("status: OK, port: /dev/ttyS2, baudrate: %d" % baud, out, out[-3000:])
                self.assertIn("Type: %s, SERIAL:2" % device_type, out)
                self.assertEqual(field(out, "fix_type"), "3", out[-3000:])
                lat = float(field(out, "latitude_deg"))
                lon = float(field(out, "longitude_deg"))
                north = math.radians(lat - START[0]) * 6378137.0
                east = math.radians(lon - START[1]) * 6378137.0 * math.cos(math.radians(START[0]))
                self.assertLess(math.hypot(north, east), 3.0 * STATED_ACCURACY_M, (lat, lon))
                self.assertLess(abs(float(field(out, "vel_n_m_s"))), 0.3)


if __name__ == "__main__":
    IMAGE = sys.argv.pop(1)
    unittest.main()
