#!/usr/bin/env python3
"""The Sagetech MXS transponder in flight: the simulated transponder on TELEM 1 (--serial-part
/dev/ttyS0=mxs), started by the start script from MXS_SER_CFG, configured by the driver, reports the
scenario's traffic (traffic_in_hover.scn) while the quad hovers. Judged on the scenario's traffic and
the world's truth: the report of the aircraft passing at a distance against its place and velocity;
the one flying at the vehicle is a conflict, only a warning with NAV_TRAFF_AVOID 1, a hold with 4."""
import math
import os
import re
import sys
import tempfile
import unittest

import flight_test

SCENARIO = os.path.join(flight_test.SCENARIOS, "traffic_in_hover.scn")
START = (47.397742, 8.545594, 488.0)
# The aircraft passing 3 km north-west: appears at 33 s at north, east, up (m) from the start place and
# flies east at 60 m/s (the scenario's line).
PASSING = {"icao": 0x4B1234, "callsign": "PASS2", "at_s": 33.0, "place": (3000.0, -3000.0, 300.0),
           "velocity": (0.0, 60.0, 0.0)}
INTRUDER_ICAO = 0x3C4D5E


def geodetic(north, east, up):
    """WGS-84 latitude, longitude and height of a point of the start place's tangent plane."""
    a, f = 6378137.0, 1 / 298.257223563
    e2 = f * (2 - f)
    lat0, lon0, h0 = math.radians(START[0]), math.radians(START[1]), START[2]
    s = math.sin(lat0)
    n = a / math.sqrt(1 - e2 * s * s)
    m = a * (1 - e2) / (1 - e2 * s * s) ** 1.5
    # the plane leaves the ellipsoid by the square of the distance over twice the radius
    drop = (north * north + east * east) / (2 * math.sqrt(m * n))
    return (START[0] + math.degrees(north / m), START[1] + math.degrees(east / (n * math.cos(lat0))), h0 + up + drop)


def event_id(name):
    """This firmware's component (1) over the low 24 bits of the name's FNV-1a hash."""
    h = 0x811c9dc5
    for c in name.encode():
        h = ((h ^ c) * 0x01000193) & 0xffffffff
    return (1 << 24) | (h & 0xffffff)


def records(out, topic):
    found = []
    for block in out.split("TOPIC: " + topic)[1:]:
        fields = {}
        for m in re.finditer(r"^    (\w+): (.*)$", block, re.M):
            fields.setdefault(m.group(1), m.group(2).strip())
        found.append(fields)
    return found


def fly(avoid, commands):
    """A flight by the scenario's sticks with the transponder on TELEM 1 and NAV_TRAFF_AVOID set on a
    first boot; the console and the truth."""
    parts = ("--serial-part", "/dev/ttyS0=mxs")
    setup = "param set MXS_SER_CFG 101\nparam set NAV_TRAFF_AVOID %d\nparam save\nusleep 1000000\n" % avoid
    with tempfile.TemporaryDirectory() as root:
        flight_test.run_image(root, setup, args=("--airframe", "4001", "--vehicle-setup", *parts))
        p = flight_test.run_image(root, commands, args=("--airframe", "4001", "--vehicle-setup", *parts,
                                                        "--scenario", SCENARIO, "--truth", "flight.truth"))
        truth = flight_test.read_truth(os.path.join(root, "flight.truth"))
    return p.stdout + p.stderr, truth


def nav_states(out):
    return [int(r["nav_state"]) for r in records(out, "vehicle_status")]


class TrafficFlightTest(unittest.TestCase):
    def test_traffic_is_reported_and_a_conflict_warned(self):
        """NAV_TRAFF_AVOID 1: the passing aircraft's report matches its place and velocity, the one
        flying at the vehicle is the only conflict, and the vehicle flies on and lands."""
        out, _ = fly(1, "usleep 35000000\nlistener event -n 1\nusleep 1000000\nlistener transponder_report -n 1\n"
                        "sagetech_mxs status\nusleep 14000000\nlistener vehicle_status -n 1\nusleep 35000000\n")
        self.assertIn("Starting Sagetech MXS Serial Port on /dev/ttyS0", out)
        self.assertIn("Opened port /dev/ttyS0", out)
        # configured by the driver, both aircraft listed, no bad frame
        self.assertIn("initialised, 2 of 25 aircraft listed", out)
        self.assertIn("sagetech_mxs: com_err: 0 events", out)

        reports = records(out, "transponder_report")
        self.assertEqual(len(reports), 1, out[-3000:])
        r = reports[0]
        self.assertEqual(int(r["icao_address"]), PASSING["icao"])
        self.assertEqual(r["callsign"], '"%-8s"' % PASSING["callsign"])
        t = int(r["timestamp"].split()[0]) * 1e-6 - PASSING["at_s"]
        place = [p + v * t for p, v in zip(PASSING["place"], PASSING["velocity"])]
        lat, lon, alt = geodetic(*place)
        # the transponder's 24-bit angles: 2.1e-5 degrees
        self.assertAlmostEqual(float(r["lat"]), lat, delta=3e-5)
        self.assertAlmostEqual(float(r["lon"]), lon, delta=3e-5)
        self.assertAlmostEqual(float(r["altitude"]), alt, delta=1.0)
        self.assertEqual(r["altitude_type"], "1")
        self.assertAlmostEqual(float(r["hor_velocity"]), 60.0, delta=0.6)   # whole knots per component
        self.assertAlmostEqual(float(r["heading"]), math.pi / 2, delta=0.02)
        self.assertEqual(int(r["flags"].split()[0]) & 0x10F, 0x10F)

        # the intruder is the one conflict: the navigator_traffic warning (its address, no cross-track
        # distance, heading west), no action
        events = records(out, "event")
        self.assertEqual(len(events), 1, out[-3000:])
        self.assertEqual(int(events[0]["id"]), event_id("navigator_traffic"))
        args = [int(v) for v in events[0]["arguments"].strip("[]").split(",")]
        self.assertEqual(int.from_bytes(bytes(args[0:4]), "little"), INTRUDER_ICAO)
        self.assertEqual(int.from_bytes(bytes(args[8:10]), "little", signed=True), -90)
        self.assertEqual(out.count("icao_address added. Buffer Size: 1"), 1, out[-3000:])
        self.assertNotIn("Buffer Size: 2", out)
        self.assertEqual(nav_states(out), [2])
        self.assertIn("Disarmed by landing", out)

    def test_with_nav_traff_avoid_4_the_vehicle_holds(self):
        """NAV_TRAFF_AVOID 4: the conflict puts the vehicle in hold, where it stays where it hovered at
        its height, until the pilot's descent stick at 56 s takes over; then it lands as flown."""
        out, truth = fly(4, "usleep 40000000\nlistener vehicle_status -n 1\nusleep 15000000\n"
                            "listener vehicle_status -n 1\nusleep 10000000\nlistener vehicle_status -n 1\n"
                            "usleep 20000000\n")
        self.assertEqual(out.count("icao_address added. Buffer Size: 1"), 1, out[-3000:])
        self.assertNotIn("unsupported", out)
        # hold at 40 and 55 s, position mode again at 65 s
        self.assertEqual(nav_states(out), [4, 4, 2], out[-3000:])
        held = [s for s in truth if 40e6 <= s["time_us"] <= 56e6]
        self.assertTrue(held)
        hover = flight_test.at_time(truth, 35.0)
        for s in held:
            self.assertLess(math.hypot(s["north_m"] - hover["north_m"], s["east_m"] - hover["east_m"]), 1.0,
                            s["time_us"])
            self.assertAlmostEqual(s["down_m"], hover["down_m"], delta=0.3, msg=s["time_us"])
        self.assertIn("Disarmed by landing", out)

if __name__ == "__main__":
    flight_test.IMAGE = sys.argv.pop(1)
    unittest.main()
