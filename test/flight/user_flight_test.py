#!/usr/bin/env python3
"""Flights a user meets beside the first flight: a landing in strong wind, a parameter changed in
the hover, a battery that runs low, judged on the world's truth."""
import math
import os
import re
import sys
import tempfile
import unittest

import flight_test
from flight_test import SCENARIOS, END_S, at_time, motors, read_truth, run_image


def fly(root, scenario, commands, args=()):
    """The scenario flown with the shell commands typed; the console and the truth."""
    p = run_image(root, commands, args=("--airframe", "4001", "--vehicle-setup", "--scenario",
                                        os.path.join(SCENARIOS, scenario), "--truth", "flight.truth", *args))
    return p.stdout + p.stderr, read_truth(os.path.join(root, "flight.truth"))


class UserFlightTest(unittest.TestCase):
    def test_a_landing_in_strong_wind_stays_put_and_disarms(self):
        """landing_in_strong_wind.scn: the first flight in a 10 m/s wind with 2 m/s gusts. The vehicle
        touches down leaning into the wind; on its legs it stays where it landed (under 0.5 m) and
        disarms within the land detector's 1 s and COM_DISARM_LAND's 2 s after the thrust is down
        (4.5 s of the touch-down)."""
        with tempfile.TemporaryDirectory() as root:
            out, truth = fly(root, "landing_in_strong_wind.scn", "usleep %d\n" % (END_S * 1000000))
        self.assertIn("Armed by stick gesture", out)
        self.assertGreater(-at_time(truth, 40.0)["down_m"], 4.5, "hovering")
        down = next(s for s in truth if s["time_us"] > 40e6 and s["down_m"] == 0.0)
        after = [s for s in truth if s["time_us"] >= down["time_us"]]
        slide = max(math.hypot(s["north_m"] - down["north_m"], s["east_m"] - down["east_m"]) for s in after)
        self.assertLess(slide, 0.5)
        self.assertTrue(all(s["down_m"] == 0.0 for s in after), "stays on the ground")
        stopped = next(s for s in after if all(m == 0.0 for m in motors(s)))
        self.assertLess(stopped["time_us"] - down["time_us"], 4.5e6)
        self.assertIn("Disarmed by landing", out)

    def test_throw_launch_enabled_in_the_hover_keeps_the_motors_running(self):
        """COM_THROW_EN set in the hover of the first flight: no lockdown in the air; the vehicle
        hovers on, lands and disarms as before."""
        with tempfile.TemporaryDirectory() as root:
            out, truth = fly(root, "first_flight_calm.scn",
                             "usleep 36000000\nparam set COM_THROW_EN 1\nusleep %d\n" % ((END_S - 36) * 1000000))
        self.assertIn("Armed by stick gesture", out)
        hover = [s for s in truth if 36.5e6 <= s["time_us"] <= 55e6]
        self.assertGreater(min(-s["down_m"] for s in hover), 4.5, "still hovering")
        self.assertTrue(all(min(motors(s)) > 0.2 for s in hover), "motors running")
        self.assertNotIn("Ready for throw launch", out)
        self.assertIn("Disarmed by landing", out)
        self.assertEqual(truth[-1]["down_m"], 0.0)

    def test_the_set_up_vehicle_knows_its_state_of_charge(self):
        """--vehicle-setup gives the power module the world's battery: 4 cells of 5000 mAh, a full
        state of charge and a remaining flight time."""
        with tempfile.TemporaryDirectory() as root:
            p = run_image(root, "usleep 5000000\nlistener battery_status\n", args=("--airframe", "4001", "--vehicle-setup"))
        out = p.stdout + p.stderr
        self.assertRegex(out, r"    cell_count: 4\n")
        self.assertRegex(out, r"    capacity: 5000\n")
        remaining = float(re.search(r"\n    remaining: ([-\d.]+)", out).group(1))
        self.assertGreater(remaining, 0.95, out)
        self.assertAlmostEqual(float(re.search(r"    voltage_v: ([\d.]+)", out).group(1)), 16.8, delta=0.1)
        self.assertTrue(math.isfinite(float(re.search(r"    time_remaining_s: (\S+)", out).group(1))))

    def test_a_critical_battery_in_the_hover_lands_the_vehicle(self):
        """battery_low_in_hover.scn: the first flight on a nearly empty battery with Land as the
        battery action (COM_LOW_BAT_ACT 2): low at arming (a warning only), the hover drains it to
        the critical level and the failsafe lands the vehicle where it was, long before the sticks
        would."""
        with tempfile.TemporaryDirectory() as root:
            out, truth = fly(root, "battery_low_in_hover.scn", "param set COM_LOW_BAT_ACT 2\nusleep 42000000\n"
                             "commander status\nusleep %d\n" % ((END_S - 42) * 1000000))
        self.assertIn("Armed by stick gesture", out)
        self.assertIn("WARN  [health_and_arming_checks] Critical battery", out)
        self.assertIn("WARN  [failsafe] Failsafe activated", out)
        status = out[out.index("INFO  [commander] Armed\n"):]
        self.assertIn("navigation mode: Land\n", status)
        self.assertIn("in failsafe: yes", status)
        hover = at_time(truth, 31.0)
        self.assertGreater(-hover["down_m"], 4.5, "climbed on the low battery")
        down = next(s for s in truth if s["time_us"] > 31e6 and s["down_m"] == 0.0)
        self.assertLess(down["time_us"], 52e6, "landed by the failsafe, not by the sticks at 56 s")
        self.assertLess(math.hypot(down["north_m"] - hover["north_m"], down["east_m"] - hover["east_m"]), 1.0)
        self.assertIn("Disarmed by landing", out)
        self.assertTrue(all(m == 0.0 for m in motors(truth[-1])))


if __name__ == "__main__":
    flight_test.IMAGE = sys.argv.pop(1)
    unittest.main()
