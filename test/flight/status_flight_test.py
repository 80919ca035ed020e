#!/usr/bin/env python3
"""The RC-loss alarm in flight: the link lost in the hover for good, the failsafe lands and disarms, and
the buzzer plays the error tune on the ground until the link is back; nothing from it while armed."""
import os
import sys
import tempfile
import unittest

import flight_test

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "boot"))
from status_boot_test import buzzer_lines, pulses_between  # noqa: E402

SCENARIOS = flight_test.SCENARIOS
ERROR_TUNE_PERIOD_US = 1e6 / 1760
RECOVER_S = 75


def pulses_in(lines, start_s, end_s):
    return pulses_between(lines, start_s * 1e6, end_s * 1e6)


class StatusFlightTest(unittest.TestCase):
    def test_rc_loss_alarm_after_the_failsafe_landing(self):
        with tempfile.TemporaryDirectory() as root:
            scenario = os.path.join(root, "link.scn")
            with open(os.path.join(SCENARIOS, "link_loss_in_hover.scn")) as f:
                text = f.read()
            with open(scenario, "w") as f:
                f.write(text + "at %d recover link\n" % RECOVER_S)
            probe = os.path.join(root, "probe.txt")
            p = flight_test.run_image(
                os.path.join(root, "i"),
                "param set NAV_RCL_ACT 3\nparam set COM_FAIL_ACT_T 0\nparam set EV_TSK_RC_LOSS 1\nparam save\nreboot\n",
                args=("--airframe", "4001", "--vehicle-setup"))
            p = flight_test.run_image(os.path.join(root, "i"), "usleep %d\n" % ((RECOVER_S + 8) * 1000000),
                                      args=("--scenario", scenario, "--pin-probe", probe))
            lines = buzzer_lines(probe)
        out = p.stdout + p.stderr
        self.assertIn("Disarmed by landing", out)
        # the hover before the loss: armed, the buzzer silent
        self.assertEqual(pulses_in(lines, 32, 39.5), 0)
        # on the ground after the landing (at about 56 s) the tune plays, again and again
        for start in range(60, RECOVER_S - 2, 4):
            self.assertGreater(pulses_in(lines, start, start + 4), 100, (start, lines[-20:]))
        # the note's period (the others span the pauses between notes)
        periods = [period for t, period, _ in lines if 60e6 < t < RECOVER_S * 1e6 and 0 < period < 5000]
        self.assertTrue(periods)
        for period in periods:
            self.assertAlmostEqual(period, ERROR_TUNE_PERIOD_US, delta=0.005 * ERROR_TUNE_PERIOD_US)
        # quiet once the link is back
        self.assertEqual(pulses_in(lines, RECOVER_S + 3, RECOVER_S + 8), 0)


if __name__ == "__main__":
    flight_test.IMAGE = sys.argv.pop(1)
    unittest.main()
