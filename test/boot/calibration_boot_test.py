#!/usr/bin/env python3
"""The sensor calibrations of a new instance with planted errors, driven by --hand auto: gyro, accel (six
sides), level and mag each end in "[cal] calibration done: <sensor>", and the saved parameters undo the
errors planted in the chips (planted_errors.txt)."""
import math
import os
import re
import subprocess
import sys
import tempfile
import unittest

IMAGE = None
# the planted errors' IMUs by their device ids: ICM-20602 on SPI 4, ICM-20649 on SPI 1 and on SPI 4
IMU_IDS = {0x380022: 0, 0x25000A: 1, 0x250022: 2}

# each calibration with the virtual time it is given, in two lives of the image: the estimator starts
# anew on the calibrated accelerometers before the level is taken from its attitude
LIVES = ((("gyro", 15), ("accel", 60)), (("level", 30), ("mag", 150)))
RUNS = LIVES[0] + LIVES[1]


def planted(root):
    values = {}
    with open(os.path.join(root, "planted_errors.txt")) as f:
        for line in f:
            name, *numbers = line.split()
            values[name] = [float(v) for v in numbers]
    return values


def params(out):
    return {m.group(1): float(m.group(2)) for m in re.finditer(r"\s([A-Z0-9_]+) \[\d+,\d+\] : (-?[\d.]+)", out)}


def vector(p, prefix, what):
    return [p[prefix + axis + what] for axis in "XYZ"]


def apply(m, v):
    return [sum(m[i][k] * v[k] for k in range(3)) for i in range(3)]


def norm(v):
    return math.sqrt(sum(x * x for x in v))


class CalibrationBootTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = ""
        with tempfile.TemporaryDirectory() as root:
            for runs in LIVES:
                stdin = "usleep 5000000\n"
                for sensor, seconds in runs:
                    stdin += "commander calibrate %s\nusleep %d\n" % (sensor, seconds * 1000000)
                stdin += "param show CAL_*\nparam show SENS_BOARD*\n"
                p = subprocess.run([IMAGE, "--root", root, "--pace", "0", "--airframe", "4001", "--hand", "auto"],
                                   input=stdin, capture_output=True, text=True, timeout=600)
                cls.out += p.stdout + p.stderr
            cls.planted = planted(root)
        cls.params = params(cls.out)

    def test_each_calibration_is_done(self):
        for sensor, _ in RUNS:
            self.assertIn("[cal] calibration started: 2 " + sensor, self.out)
            self.assertIn("[cal] calibration done: " + sensor, self.out)
        self.assertNotIn("[cal] calibration failed", self.out)
        # the six sides in the order the hand takes them, with their progress
        accel = self.out.split("calibration started: 2 accel")[1].split("calibration done: accel")[0]
        detected = re.findall(r"\[cal\] (\w+) orientation detected", accel)
        self.assertEqual(detected[::2], ["back", "front", "left", "right", "up", "down"])
        self.assertEqual(re.findall(r"\[cal\] progress <(\d+)>", accel), ["17", "34", "51", "68", "85", "102"])
        mag = self.out.split("calibration started: 2 mag")[1]
        self.assertEqual(mag.count("[cal] Rotate vehicle"), 6)

    def slots(self, sensor):
        """(slot prefix, planted IMU) of each calibrated IMU."""
        found = [("CAL_%s%d_" % (sensor, n), IMU_IDS.get(int(self.params.get("CAL_%s%d_ID" % (sensor, n), 0))))
                 for n in range(4)]
        found = [(prefix, i) for prefix, i in found if i is not None]
        self.assertEqual(sorted(i for _, i in found), [0, 1, 2], self.params)
        return found

    def test_gyro_offsets_undo_the_bias(self):
        for prefix, i in self.slots("GYRO"):
            got = vector(self.params, prefix, "OFF")
            for g, want in zip(got, self.planted["imu%d_gyro_bias" % i]):
                self.assertAlmostEqual(g, want, delta=math.radians(0.05), msg=(i, got))

    def test_accel_offsets_and_scales_undo_the_errors(self):
        for prefix, i in self.slots("ACC"):
            offsets = vector(self.params, prefix, "OFF")
            scales = vector(self.params, prefix, "SCALE")
            for got, want in zip(offsets, self.planted["imu%d_accel_offset" % i]):
                self.assertAlmostEqual(got, want, delta=0.03, msg=(i, offsets))
            for got, planted_scale in zip(scales, self.planted["imu%d_accel_scale" % i]):
                self.assertAlmostEqual(got * planted_scale, 1.0, delta=0.003, msg=(i, scales))

    def test_level_offsets_undo_the_board_tilt(self):
        roll, pitch = self.planted["tilt"]
        self.assertAlmostEqual(self.params["SENS_BOARD_X_OFF"], math.degrees(roll), delta=0.1)
        self.assertAlmostEqual(self.params["SENS_BOARD_Y_OFF"], math.degrees(pitch), delta=0.1)

    def test_mag_calibration_corrects_the_field_over_a_turn(self):
        p, e = self.params, self.planted
        offset = vector(p, "CAL_MAG0_", "OFF")
        d, o = vector(p, "CAL_MAG0_", "SCALE"), vector(p, "CAL_MAG0_", "ODIAG")
        s = [[d[0], o[0], o[1]], [o[0], d[1], o[2]], [o[1], o[2], d[2]]]
        soft = [e["mag_soft_iron%d" % r] for r in range(3)]
        strength = 0.5   # gauss, about the field's
        # the field in the board's axes over a turn at the field's inclination, and upside down
        for k in range(24):
            heading = math.radians(15 * k)
            for down in (0.8, -0.8):
                f = [strength * 0.6 * math.cos(heading), strength * 0.6 * math.sin(heading), strength * down]
                raw = [a + b for a, b in zip(apply(soft, f), e["mag_hard_iron"])]
                corrected = apply(s, [a - b for a, b in zip(raw, offset)])
                self.assertAlmostEqual(norm(corrected) / norm(f), 1.0, delta=0.01, msg=(k, corrected, f))
                cos = sum(a * b for a, b in zip(corrected, f)) / (norm(corrected) * norm(f))
                self.assertLess(math.degrees(math.acos(min(1.0, cos))), 1.0, msg=(k, corrected, f))


if __name__ == "__main__":
    IMAGE = sys.argv.pop(1)
    unittest.main()
