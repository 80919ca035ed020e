#!/usr/bin/env python3
"""The estimator in the booted quad image, the vehicle at rest: one instance per IMU, level within half a degree,
heading from the magnetometer, horizontal position from the GNSS receiver once its checks pass."""
import re
import subprocess
import sys
import tempfile
import unittest

IMAGE = None


def run_image(root, stdin, args=(), timeout=200):
    return subprocess.run([IMAGE, "--root", root, "--pace", "0", *args], input=stdin, capture_output=True,
                          text=True, timeout=timeout)


class Ekf2BootTest(unittest.TestCase):
    def test_estimator_at_rest(self):
        with tempfile.TemporaryDirectory() as root:
            p = run_image(root, "usleep 60000000\nekf2 status\nlistener vehicle_attitude\n"
                          "listener vehicle_local_position\nlistener vehicle_global_position\nlistener estimator_gps_status\n"
                          "param show EKF2_MAG_DECL\n",
                          args=("--airframe", "4001", "--ideal-sensors"))   # level and north: no tilt, no iron
        out = p.stdout + p.stderr
        self.assertNotIn("nsh: ekf2: command not found", out)
        # one instance per IMU of the board: the ICM-20602 on bus 4 and the ICM-20649s on buses 4 and 1
        self.assertIn("available instances: 3", out)
        self.assertIn("1: ACC: 2424866, GYRO: 2424866", out)
        self.assertIn("2: ACC: 2424842, GYRO: 2424842", out)
        self.assertIn("ekf2:0 EKF dt: 0.0100s, attitude: 1, local position: 1, global position: 1", out)
        self.assertIn("xy_valid: True", out)
        self.assertIn("v_xy_valid: True", out)
        self.assertIn("dead_reckoning: False", out)
        # GNSS height, the reference by default, set the altitude origin at the field (488 m above the sea)
        self.assertIn("z_global: True", out)
        self.assertIn("alt_valid: True", out)
        for name in ("ref_alt", "alt"):
            m = re.search(rf"\n    {name}: (-?[\d.]+)", out)
            self.assertIsNotNone(m, name)
            self.assertAlmostEqual(float(m.group(1)), 488.0, delta=5.0, msg=name)
        # after the minute (the status answer onwards) the commander no longer misses a heading
        self.assertNotIn("no heading reference", out.split("available instances")[-1])
        # the receiver at rest drifts well below the check limits (0.1 m/s horizontal, 0.2 m/s vertical)
        self.assertIn("checks_passed: True", out)
        for name, limit in (("horizontal", 0.05), ("vertical", 0.1)):
            rates = [float(v) for v in re.findall(rf"position_drift_rate_{name}_m_s: ([\d.]+)", out)]
            self.assertTrue(rates, out)
            self.assertLess(max(rates), limit, name)
        # the world magnetic model's declination at the field (about 3.6 deg east) was saved once GNSS gave the place
        m = re.search(r"EKF2_MAG_DECL \[\d+,\d+\] : (-?[\d.]+)", out)
        self.assertIsNotNone(m, out)
        self.assertAlmostEqual(float(m.group(1)), 3.6, delta=0.5)
        # the world stands level, facing north
        m = re.search(r"\(Roll: (-?[\d.]+) deg, Pitch: (-?[\d.]+) deg, Yaw: (-?[\d.]+) deg\)", out)
        self.assertIsNotNone(m, out)
        roll, pitch, yaw = (float(v) for v in m.groups())
        self.assertLess(abs(roll), 0.5)
        self.assertLess(abs(pitch), 0.5)
        self.assertLess(abs(yaw), 1.0)


if __name__ == "__main__":
    IMAGE = sys.argv.pop(1)
    unittest.main()
