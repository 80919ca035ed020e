#!/usr/bin/env python3
"""Flights a user meets beside the first flight: a parameter changed in the hover, judged on the
world's truth."""
import os
import sys
import tempfile
import unittest

import flight_test
from flight_test import SCENARIOS, END_S, motors, read_truth, run_image


def fly(root, scenario, commands, args=()):
    """The scenario flown with the shell commands typed; the console and the truth."""
    p = run_image(root, commands, args=("--airframe", "4001", "--vehicle-setup", "--scenario",
                                        os.path.join(SCENARIOS, scenario), "--truth", "flight.truth", *args))
    return p.stdout + p.stderr, read_truth(os.path.join(root, "flight.truth"))


class UserFlightTest(unittest.TestCase):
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


if __name__ == "__main__":
    flight_test.IMAGE = sys.argv.pop(1)
    unittest.main()
