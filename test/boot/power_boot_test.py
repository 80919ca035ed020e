#!/usr/bin/env python3
"""External power monitors of the booted image: none on the default board; with --external the part
on the external bus, found by its driver and measuring the world's battery."""
import subprocess
import sys
import tempfile
import unittest

IMAGE = None


def run_image(root, stdin, extra=()):
    args = [IMAGE, "--root", root, "--pace", "0"] + list(extra)
    p = subprocess.run(args, input=stdin, capture_output=True, text=True, timeout=180)
    return p.stdout + p.stderr


class PowerBootTest(unittest.TestCase):
    def test_default_board_has_no_ina226(self):
        with tempfile.TemporaryDirectory() as root:
            out = run_image(root, "usleep 1000000\nina226 -X start\nina226 status\n")
        self.assertNotIn("ina226: command not found", out)
        self.assertNotIn("ina226 #0", out)

    def test_placed_ina226_measures(self):
        with tempfile.TemporaryDirectory() as root:
            out = run_image(root, "usleep 1000000\nina226 -X -t 2 start\nusleep 1000000\nina226 status\n",
                            ["--external", "ina226"])
        self.assertIn("ina226 #0 on I2C bus 1 (external) address 0x41", out)
        self.assertIn("state: MEASURE", out)
        self.assertIn("ina226_collection_err: 0 events", out)

    def test_placed_smart_battery_started_by_the_start_script(self):
        for part, model, cells in (("bq40z50", 0, 4), ("bq40z80", 2, 7)):
            with tempfile.TemporaryDirectory() as root:
                run_image(root, f"param set SENS_EN_BATT 1\nparam set BAT1_SMBUS_MODEL {model}\n"
                          "param set BAT1_N_CELLS 7\nparam save\nreboot\n", ["--external", part])
                out = run_image(root, "usleep 2000000\nlistener battery_status -n 1\nbatt_smbus man_info\n",
                                ["--external", part])
            self.assertIn("batt_smbus #0 on I2C bus 1 (external) address 0xB", out)
            self.assertIn(f"cell_count: {cells}", out)
            self.assertIn("The serial number: 4711d", out)

    def test_placed_batmon_pack(self):
        with tempfile.TemporaryDirectory() as root:
            run_image(root, "param set BATMON_DRIVER_EN 1\nparam save\nreboot\n", ["--external", "batmon"])
            out = run_image(root, "usleep 2000000\nlistener battery_status -n 1\nparam show BAT1_N_CELLS\n",
                            ["--external", "batmon"])
        self.assertIn("batmon #0 on I2C bus 1 (external) address 0xB", out)
        self.assertIn("cell_count: 12", out)

    def test_unknown_part_is_refused(self):
        with tempfile.TemporaryDirectory() as root:
            out = run_image(root, "", ["--external", "nothing"])
        self.assertIn("--external PART", out)


if __name__ == "__main__":
    IMAGE = sys.argv.pop(1)
    unittest.main()
