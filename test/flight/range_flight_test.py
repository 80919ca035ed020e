#!/usr/bin/env python3
"""Rangefinders on the external bus in flight, judged on the world's truth: each part's distance in
the hover, and ekf2's distance to the ground and terrain estimate over a 1 m ground step
(ground_step_calm.scn) with a LIDAR-Lite and range aiding on."""
import os
import re
import sys
import tempfile
import unittest

import flight_test

SCENARIOS = flight_test.SCENARIOS
END_S = 85


def truth_at(truth, t_us, key):
    """A column of the truth log (50 Hz) at a time, interpolated."""
    for a, b in zip(truth, truth[1:]):
        if a["time_us"] <= t_us <= b["time_us"]:
            w = (t_us - a["time_us"]) / (b["time_us"] - a["time_us"])
            return a[key] + w * (b[key] - a[key])
    raise AssertionError("no truth at %d us" % t_us)


def height_above_ground(truth, t_us):
    return -truth_at(truth, t_us, "down_m") - truth_at(truth, t_us, "ground_m")


def distance_along_body_down(truth, t_us):
    """What a downward sensor sees: the height over the cosine of the body's tilt."""
    qx, qy = truth_at(truth, t_us, "qx"), truth_at(truth, t_us, "qy")
    return height_above_ground(truth, t_us) / (1 - 2 * (qx * qx + qy * qy))


# The placed parts: their start parameter, the device type in their records, resolution (m) and range.
PARTS = {
    "sf11c": ("param set SENS_EN_SF1XX 4\n", 0x73, 0.01, 120.0),
    "ll40ls": ("param set SENS_EN_LL40LS 2\n", 0x70, 0.01, 35.0),
    "tf02pro": ("param set SENS_EN_TF02PRO 1\n", 0xE0, 0.001, 35.0),
    "vl53l0x": ("param set SENS_EN_VL53L0X 1\n", 0x76, 0.001, 2.0),
    "vl53l1x": ("param set SENS_EN_VL53L1X 1\n", 0x91, 0.001, 4.0),
}


def records(out, topic):
    """The records of 'listener TOPIC' in the console: one dict of its fields each."""
    found = []
    for block in out.split("TOPIC: " + topic)[1:]:
        fields = {}
        for m in re.finditer(r"^    (\w+): (\S+)(.*)$", block, re.M):
            fields.setdefault(m.group(1), m.group(2))
            fields.setdefault(m.group(1) + "_text", m.group(3))
        found.append(fields)
    return found


def fly(parts, setup, times, scenario="ground_step_calm.scn", serial_parts=()):
    """A flight by the scenario's sticks with the parts placed (external buses; serial_parts: (port,
    part) pairs) and the setup typed on a first boot; at each time (s) the local position and every
    distance_sensor instance are listed."""
    externals = [a for p in parts for a in ("--external", p)]
    externals += [a for port, part in serial_parts for a in ("--serial-part", "%s=%s" % (port, part))]
    parts = list(parts) + [part for _, part in serial_parts]
    commands, prev = "", 0
    for t in times:
        commands += "usleep %d\nlistener vehicle_local_position -n 1\n" % ((t - prev) * 1000000)
        commands += "".join("listener distance_sensor -n 1 -i %d\n" % i for i in range(len(parts)))
        prev = t
    commands += "usleep %d\n" % ((END_S - prev) * 1000000)
    with tempfile.TemporaryDirectory() as root:
        flight_test.run_image(root, setup + "param save\nusleep 1000000\n",
                              args=("--airframe", "4001", "--vehicle-setup", *externals))
        p = flight_test.run_image(root, commands, args=("--airframe", "4001", "--vehicle-setup", *externals,
                                                        "--scenario", os.path.join(SCENARIOS, scenario),
                                                        "--truth", "flight.truth"))
        truth = flight_test.read_truth(os.path.join(root, "flight.truth"))
    return p.stdout + p.stderr, truth


class RangeFlightTest(unittest.TestCase):
    def test_each_rangefinder_in_the_hover(self):
        """Every part placed at once (the VL53L1X on bus 2), started by the start script: in the low
        and the high hover of low_hover_calm.scn each reads the world's distance along its axis
        within its resolution (its steps and a quarter of one of noise: 1.5 steps), where it reaches."""
        low, high = (30, 32, 34, 35), (42, 45, 48)
        parts = list(PARTS)
        out, truth = fly(parts, "".join(PARTS[p][0] for p in parts), low + high, "low_hover_calm.scn")
        self.assertIn("Disarmed by landing", out)
        for bus, part, address in ((1, "ll40ls", "0x62"), (1, "lightware_laser_i2c", "0x66"), (1, "tf02pro", "0x10"),
                                   (1, "vl53l0x", "0x29"), (2, "vl53l1x", "0x29")):
            self.assertIn("%s #0 on I2C bus %d (external) address %s" % (part, bus, address), out)
        ranges = records(out, "distance_sensor")
        self.assertEqual(len(ranges), len(parts) * len(low + high))
        seen = {}
        for r in ranges:
            devtype = int(re.search(r"Type: (0x[0-9A-F]+)", r.get("device_id_text", "")).group(1), 16) \
                if "device_id_text" in r else None
            part = next(p for p, v in PARTS.items() if v[1] == devtype)
            t = int(r["timestamp"])
            truth_m = distance_along_body_down(truth, t)
            _, _, resolution, reach = PARTS[part]
            seen.setdefault(part, []).append((t, float(r["current_distance"]), truth_m, int(r["signal_quality"])))
        for part, samples in seen.items():
            near = [s for s in samples if s[2] <= PARTS[part][3]]
            self.assertGreaterEqual(len(near), len(low), part)
            for t, reading, truth_m, _ in near:
                self.assertAlmostEqual(reading, truth_m, delta=1.5 * PARTS[part][2], msg="%s at %d" % (part, t))
        # out of reach in the high hover: the VL53L0X publishes nothing new, the VL53L1X no valid reading
        self.assertTrue(all(s[0] < 38e6 for s in seen["vl53l0x"]), seen["vl53l0x"])
        self.assertTrue(all(s[3] == 0 for s in seen["vl53l1x"] if s[2] > 4.0), seen["vl53l1x"])
        self.assertGreater(max(s[2] for s in seen["vl53l1x"]), 4.0)

    def test_serial_rangefinders_in_the_hover(self):
        """An SF11/c on TELEM 1 and a TFmini on GPS 2, started by the start script from their port
        parameters: in the low hover each reads the world's distance along its axis within 1.5 cm."""
        low = (30, 32, 34, 35)
        setup = "param set SENS_EN_SF0X 5\nparam set SENS_SF0X_CFG 101\nparam set SENS_TFMINI_CFG 202\n"
        out, truth = fly([], setup, low, "low_hover_calm.scn",
                         serial_parts=(("/dev/ttyS0", "sf11"), ("/dev/ttyS5", "tfmini")))
        self.assertIn("Disarmed by landing", out)
        self.assertIn("Starting Lightware Laser Rangefinder (serial) on /dev/ttyS0", out)
        self.assertIn("Starting Benewake TFmini Rangefinder on /dev/ttyS5", out)
        ranges = records(out, "distance_sensor")
        self.assertEqual(len(ranges), 2 * len(low), out[-3000:])
        types = set()
        for r in ranges:
            types.add(re.search(r"Type: (0x[0-9A-F]+)", r["device_id_text"]).group(1))
            t = int(r["timestamp"])
            self.assertAlmostEqual(float(r["current_distance"]), distance_along_body_down(truth, t), delta=0.015,
                                   msg="%s at %d" % (r["device_id_text"], t))
        self.assertEqual(types, {"0x73", "0x97"})

    def test_ekf_follows_a_ground_step_with_a_lidar_lite(self):
        # hover at 32..34 s over the field, south over the step from 35 s, hold over it 48..56 s
        before, over = (32, 33, 34), (49, 51, 53, 55)
        out, truth = fly(["ll40ls"], "param set SENS_EN_LL40LS 2\nparam set EKF2_RNG_CTRL 1\n", before + over)
        self.assertIn("ll40ls #0 on I2C bus 1 (external) address 0x62", out)
        self.assertIn("Disarmed by landing", out)
        lpos = records(out, "vehicle_local_position")
        ranges = records(out, "distance_sensor")
        self.assertEqual(len(lpos), len(before + over), out[-3000:])
        self.assertEqual(len(ranges), len(before + over))
        for r in ranges:
            t = int(r["timestamp"])
            self.assertAlmostEqual(float(r["current_distance"]), height_above_ground(truth, t), delta=0.015, msg=t)
        terrain = []
        for l in lpos:
            t = int(l["timestamp"])
            self.assertEqual(l["dist_bottom_valid"], "True")
            self.assertAlmostEqual(float(l["dist_bottom"]), height_above_ground(truth, t), delta=0.1, msg=t)
            terrain.append((t, -float(l["z"]) - float(l["dist_bottom"])))
        self.assertEqual([truth_at(truth, t, "ground_m") for t, _ in terrain], [0.0] * len(before) + [1.0] * len(over))
        level = terrain[0][1]
        for t, h in terrain:
            self.assertAlmostEqual(h - level, truth_at(truth, t, "ground_m"), delta=0.2, msg=t)
        # landed on the step
        self.assertEqual(truth[-1]["down_m"], -1.0)


if __name__ == "__main__":
    flight_test.IMAGE = sys.argv.pop(1)
    unittest.main()
