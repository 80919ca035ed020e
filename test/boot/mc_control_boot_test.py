#!/usr/bin/env python3
"""The multicopter controllers in the booted quad image: started by the start script, each reports its status."""
import subprocess
import sys
import tempfile
import unittest

IMAGE = None


def run_image(root, stdin, args=(), timeout=120):
    return subprocess.run([IMAGE, "--root", root, "--pace", "0", *args], input=stdin, capture_output=True,
                          text=True, timeout=timeout)


class McControlBootTest(unittest.TestCase):
    def test_controllers_start_and_report_status(self):
        commands = ["mc_rate_control", "mc_att_control", "mc_pos_control", "mc_hover_thrust_estimator",
                    "land_detector", "flight_mode_manager"]
        with tempfile.TemporaryDirectory() as root:
            p = run_image(root, "usleep 2000000\n" + "".join(c + " status\n" for c in commands)
                          + "listener vehicle_land_detected\nmc_rate_control start\n",
                          args=("--airframe", "4001"))
        out = p.stdout + p.stderr
        for c in commands:
            self.assertNotIn("nsh: %s: command not found" % c, out)
        self.assertIn("running (multicopter)", out)
        for counter in ("mc_rate_control: cycle", "mc_att_control: cycle", "mc_pos_control: cycle time",
                        "mc_hover_thrust_estimator: cycle time", "land_detector: cycle",
                        "flight_mode_manager: cycle"):
            self.assertIn(counter, out)
        # disarmed: landed, published at least once per second
        self.assertIn("TOPIC: vehicle_land_detected", out)
        self.assertRegex(out, r"\n    landed: True")
        self.assertIn("Task already running", out)
        self.assertRegex(out, r"Running, (active flight task: \d+|no flight task active)")


if __name__ == "__main__":
    IMAGE = sys.argv.pop(1)
    unittest.main()
