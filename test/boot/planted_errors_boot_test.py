#!/usr/bin/env python3
"""The board's sensors with their planted errors: the errors file of the instance, what the sensors hub
measures with them uncalibrated, and the set-up of a ready vehicle undoing them."""
import math
import os
import re
import subprocess
import sys
import tempfile
import unittest

IMAGE = None
G = 9.80665


def run_image(root, stdin, args=()):
    return subprocess.run([IMAGE, "--root", root, "--pace", "0", "--airframe", "4001", *args], input=stdin,
                          capture_output=True, text=True, timeout=120)


def planted(root):
    values = {}
    with open(os.path.join(root, "planted_errors.txt")) as f:
        for line in f:
            name, *numbers = line.split()
            values[name] = [float(v) for v in numbers]
    return values


def vector(out, field):
    """The mean of a vector field over the samples of a listener listing (one sample is too noisy to judge
    the errors by)."""
    found = [[float(v) for v in f.split(",")] for f in re.findall(field + r": \[([-0-9., ]+)\]", out)]
    return [sum(axis) / len(found) for axis in zip(*found)]


def rot_x(a):
    return [[1, 0, 0], [0, math.cos(a), -math.sin(a)], [0, math.sin(a), math.cos(a)]]


def rot_y(a):
    return [[math.cos(a), 0, math.sin(a)], [0, 1, 0], [-math.sin(a), 0, math.cos(a)]]


def mul(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def apply(m, v):
    return [sum(m[i][k] * v[k] for k in range(3)) for i in range(3)]


def transpose(m):
    return [[m[j][i] for j in range(3)] for i in range(3)]


# ten samples of the hub 20 ms apart: one alone is within the sensors' noise (about 0.025 m/s^2) only
SENSE = "usleep 6000000\nsensors status\n" + "listener sensor_combined\nusleep 20000\n" * 10


class PlantedErrorsBootTest(unittest.TestCase):
    def test_uncalibrated_board_measures_its_planted_errors(self):
        with tempfile.TemporaryDirectory() as root:
            out = run_image(root, SENSE).stdout
            e = planted(root)
        roll, pitch = e["tilt"]
        self.assertGreater(math.hypot(roll, pitch), math.radians(0.5))
        tilt = mul(rot_y(pitch), rot_x(roll))   # body from board
        # gravity in the board's axes, through the chip's scale and offset, seen in the body by the
        # uncalibrated hub (board rotation only)
        board = apply(transpose(tilt), [0, 0, -G])
        raw = [s * b + o for s, b, o in zip(e["imu0_accel_scale"], board, e["imu0_accel_offset"])]
        accel = vector(out, "accelerometer_m_s2")
        for got, want in zip(accel, raw):
            self.assertAlmostEqual(got, want, delta=0.05, msg=(accel, raw))
        self.assertGreater(max(abs(a - b) for a, b in zip(accel, [0, 0, -G])), 0.1)

    def test_vehicle_setup_calibration_undoes_them_and_ideal_sensors_have_none(self):
        for args, ideal in ((("--vehicle-setup",), False), (("--ideal-sensors",), True)):
            with tempfile.TemporaryDirectory() as root:
                out = run_image(root, SENSE + "listener vehicle_attitude\n", args).stdout
                e = planted(root)
            with self.subTest(args=args):
                self.assertEqual(all(v == 0.0 for k, vs in e.items() if "scale" not in k and "soft" not in k
                                     for v in vs), ideal, e)
                for got, want in zip(vector(out, "accelerometer_m_s2"), [0, 0, -G]):
                    self.assertAlmostEqual(got, want, delta=0.03, msg=out[-3000:])
                for got in vector(out, "gyro_rad"):
                    self.assertAlmostEqual(got, 0.0, delta=0.005, msg=out[-3000:])
                m = re.search(r"Roll: ([-0-9.]+) deg, Pitch: ([-0-9.]+) deg", out)
                self.assertIsNotNone(m, out[-3000:])
                self.assertLess(abs(float(m.group(1))), 0.2)
                self.assertLess(abs(float(m.group(2))), 0.2)


if __name__ == "__main__":
    IMAGE = sys.argv.pop(1)
    unittest.main()
