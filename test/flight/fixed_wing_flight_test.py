#!/usr/bin/env python3
"""Flights of the standard plane (airframe 2100) in the simulated world, judged on the world's truth.

The plane is carried at 100 m and 15 m/s (the scenario's `air` line), armed from the shell, released
and flown by the scenario's sticks: in stabilized mode half roll stick banks it by half of
FW_MAN_R_MAX; in acro mode full roll stick rolls it at FW_ACRO_X_MAX.
"""
import math
import os
import re
import subprocess
import sys
import tempfile
import unittest

IMAGE = None


def run_image(root, stdin, scenario_text, timeout=300):
    path = os.path.join(root, "plane.scn")
    with open(path, "w") as f:
        f.write(scenario_text)
    return subprocess.run([IMAGE, "--root", os.path.join(root, "instance"), "--pace", "0", "--airframe", "2100",
                           "--vehicle-setup", "--scenario", path, "--truth", "flight.truth"],
                          input=stdin, capture_output=True, text=True, timeout=timeout)


def read_truth(root):
    with open(os.path.join(root, "instance", "flight.truth")) as f:
        lines = f.read().splitlines()
    columns = lines[0][1:].split()
    return [dict(zip(columns, map(float, line.split()))) for line in lines[1:]]


def roll_deg(s):
    qw, qx, qy, qz = s["qw"], s["qx"], s["qy"], s["qz"]
    return math.degrees(math.atan2(2 * (qw * qx + qy * qz), 1 - 2 * (qx * qx + qy * qy)))


def between(truth, start_s, end_s):
    return [s for s in truth if start_s * 1e6 <= s["time_us"] <= end_s * 1e6]


CARRIED = "vehicle plane\nair 100 15\nat 0 stick 0 0 0 0.6\nat 30 release\n"


class FixedWingFlightTest(unittest.TestCase):
    def test_stabilized_half_roll_stick_banks_the_plane_22_5_degrees(self):
        with tempfile.TemporaryDirectory() as root:
            p = run_image(root, "usleep 20000000\ncommander mode stabilized\ncommander arm\nusleep 16000000\n"
                                "listener airspeed_validated\nusleep 24000000\n",
                          CARRIED + "at 40 stick 0.5 0 0 0.6\nat 52 stick 0 0 0 0.6\n")
            truth = read_truth(root)
        out = p.stdout + p.stderr
        self.assertIn("Armed by internal command", out)
        level = between(truth, 35, 40)
        self.assertTrue(level, out)
        self.assertLess(max(abs(roll_deg(s)) for s in level), 2.0, "wings level after the release")
        banked = [roll_deg(s) for s in between(truth, 44, 52)]
        self.assertGreater(min(banked), 20.5)
        self.assertLess(max(banked), 24.5)
        self.assertLess(max(abs(roll_deg(s)) for s in between(truth, 56, 60)), 2.0, "level again")
        # the pitot stays valid in steady flight and through the bank
        self.assertNotIn("Airspeed sensor failure", out)
        # the pitot's airspeed through the selector, against the world's
        m = re.search(r"airspeed_validated\n\s+timestamp: (\d+).*?true_airspeed_m_s: ([\d.]+)", out, re.S)
        self.assertIsNotNone(m, out)
        at = min(truth, key=lambda s: abs(s["time_us"] - int(m.group(1))))
        self.assertAlmostEqual(float(m.group(2)), at["airspeed_m_s"], delta=0.5)
        # the world's air data: flying near its trim airspeed, still high
        self.assertTrue(all(12.0 < s["airspeed_m_s"] < 19.0 for s in between(truth, 30, 60)))
        self.assertGreater(min(-s["down_m"] for s in between(truth, 30, 60)), 80.0)

    def test_acro_full_roll_stick_rolls_the_plane_at_90_degrees_a_second(self):
        # gain compression off: the stick's step would lower the gains for seconds
        with tempfile.TemporaryDirectory() as root:
            p = run_image(root, "param set FW_GC_EN 0\nusleep 20000000\ncommander mode acro\ncommander arm\n"
                                "usleep 16000000\n",
                          CARRIED + "at 32 stick 1 0 0 0.6\nat 33 stick 0 0 0 0.6\n")
            truth = read_truth(root)
        out = p.stdout + p.stderr
        self.assertIn("Armed by internal command", out)
        rolling = [math.degrees(s["p_rad_s"]) for s in between(truth, 32.4, 32.9)]
        self.assertTrue(rolling, out)
        self.assertGreater(min(rolling), 75.0)
        self.assertLess(max(rolling), 105.0)
        # centred stick: the roll stops (acro holds the attitude it has)
        self.assertLess(max(abs(math.degrees(s["p_rad_s"])) for s in between(truth, 33.5, 34.0)), 10.0)


if __name__ == "__main__":
    IMAGE = sys.argv.pop(1)
    unittest.main()
