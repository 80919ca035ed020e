#!/usr/bin/env python3
"""A motor lost in the hover of the first flight: the quad rolls over, the commander's failure detector
finds the attitude failure, and the failsafe terminates when the flight-termination breaker is released
(motors to their failsafe pulse, the parachute command 208) and only warns while it is engaged."""
import os
import re
import sys
import tempfile
import unittest

import flight_test
from flight_test import SCENARIOS, read_truth, run_image

MOTOR_PINS = ("PE14", "PE13", "PE11", "PE9")   # AUX 1-4
FAULT_S = 40.0                                 # in the hover of the first flight
END_S = 46


def scenario_with_fault(root):
    """The calm first flight (armed by the stick gesture) up to its hover, then motor 1 fails."""
    with open(os.path.join(SCENARIOS, "first_flight_calm.scn")) as f:
        lines = [l for l in f.read().splitlines() if not l.startswith("at ") or float(l.split()[1]) < FAULT_S]
    path = os.path.join(root, "motor_failure.scn")
    with open(path, "w") as f:
        f.write("\n".join(lines + ["at %g fault motor 1" % FAULT_S]) + "\n")
    return path


def pulses_after(probe, t_us):
    """Per motor pin, the high times (us) of the probe lines after t_us."""
    out = {pin: [] for pin in MOTOR_PINS}
    with open(probe) as f:
        for line in f:
            t, pin, _period, high, _n = line.split()
            if pin in out and int(t) > t_us:
                out[pin].append(float(high))
    return out


class MotorFailureFlightTest(unittest.TestCase):
    def fly(self, root, breaker):
        # the scenario's sticks arm (the gesture) and fly
        commands = "param set CBRK_FLIGHTTERM %d\nusleep %d\ncommander status\nlistener vehicle_command\n" % (
            breaker, END_S * 1000000)
        p = run_image(os.path.join(root, "instance"), commands,
                      args=("--airframe", "4001", "--vehicle-setup", "--scenario", scenario_with_fault(root),
                            "--truth", "flight.truth", "--pin-probe", os.path.join(root, "probe.txt")))
        truth = read_truth(os.path.join(root, "instance", "flight.truth"))
        return p.stdout + p.stderr, truth

    def test_released_breaker_terminates(self):
        with tempfile.TemporaryDirectory() as root:
            out, truth = self.fly(root, 0)
            self.assertIn("Armed by stick gesture", out)
            self.assertIn("WARN  [failsafe] Failsafe activated", out)
            self.assertIn("navigation mode: Termination\n", out)
            self.assertRegex(out, r"TOPIC: vehicle_command\n(.*\n)*?    param1: 2\.0+\n(.*\n)*?    command: 208\n"
                                  r"(.*\n)*?    target_component: 161\n")
            flying = [s for s in truth if s["time_us"] >= FAULT_S * 1e6]
            self.assertLess(flying[0]["down_m"], -4.0, "hovering when the motor fails")
            stopped = next(s for s in flying if all(v == 0.0 for k, v in s.items() if k.startswith("motor")))
            self.assertLess(stopped["time_us"], (FAULT_S + 1.5) * 1e6, "terminated within 1.5 s of the failure")
            self.assertLess(stopped["down_m"], -1.0, "terminated in the air")
            pulses = pulses_after(os.path.join(root, "probe.txt"), stopped["time_us"] + 50000)
            for pin, highs in pulses.items():
                self.assertTrue(highs and all(abs(h - 1000) <= 2 for h in highs), (pin, highs[:5]))

    def test_engaged_breaker_only_warns(self):
        with tempfile.TemporaryDirectory() as root:
            out, truth = self.fly(root, 121200)
            self.assertNotIn("navigation mode: Termination", out)
            self.assertNotRegex(out, r"command: 208\n")
            after = [s for s in truth if FAULT_S * 1e6 <= s["time_us"] <= (FAULT_S + 1.5) * 1e6]
            self.assertTrue(all(any(v > 0.0 for k, v in s.items() if k.startswith("motor")) for s in after))


if __name__ == "__main__":
    flight_test.IMAGE = sys.argv.pop(1)
    unittest.main()
