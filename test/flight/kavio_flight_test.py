#!/usr/bin/env python3
"""The first flight with the I/O co-processor: the quad's motors on PWM_MAIN 1-4 and the pilot's
sticks through the co-processor's S.BUS input (--rc-receiver kavio, input_rc source 4), judged as
the first flight is judged; the octo X (8001) flies it on the eight PWM_MAIN outputs."""
import os
import sys
import tempfile
import unittest

import flight_test


def main_motors(count):
    """Motors 1..count on PWM_MAIN, nothing on the flight controller's own outputs."""
    return "".join("param set PWM_AUX_FUNC%d 0\n" % n for n in range(1, 7)) + "".join(
        "param set PWM_MAIN_FUNC%d %d\nparam set PWM_MAIN_MIN%d 1100\nparam set PWM_MAIN_MAX%d 1900\n"
        % (n, 100 + n, n, n) for n in range(1, count + 1)) + "param save\n"


class KavioFlightTest(unittest.TestCase):
    fly = flight_test.FlightTest.fly

    def test_the_first_flight_on_pwm_main_with_the_sticks_through_its_sbus(self):
        out, _ = self.fly("first_flight_calm.scn", 0.5, setup=main_motors(4), before_arming="listener input_rc\n",
                          after="kavio status\n", image_args=("--rc-receiver", "kavio"))
        rc = out.split("TOPIC: input_rc", 1)[1].split("nsh>", 1)[0]
        self.assertIn("input_source: 4", rc)
        self.assertIn("channel_count: 16", rc)
        for n in range(4):
            self.assertIn("Channel  %d: func: %d" % (n, 101 + n), out)
        self.assertNotIn("FAILSAFE", out.split("kavio_status:")[-1].split("\n")[1])

    def test_the_octo_x_flies_on_the_eight_main_outputs(self):
        with open(os.path.join(flight_test.SCENARIOS, "first_flight_calm.scn")) as f:
            calm = f.read()
        with tempfile.TemporaryDirectory() as root:
            path = os.path.join(root, "octo_x.scn")
            with open(path, "w") as f:
                f.write(calm.replace("vehicle quad_x", "vehicle octo_x"))
            out, truth = self.fly(path, 0.5, airframe="8001", setup=main_motors(8), after="kavio status\n")
        hover = [s for s in truth if 35e6 <= s["time_us"] <= 50e6]
        for n in range(1, 9):
            self.assertGreater(min(s["motor%d" % n] for s in hover), 0.1, n)


if __name__ == "__main__":
    flight_test.IMAGE = sys.argv.pop(1)
    unittest.main()
