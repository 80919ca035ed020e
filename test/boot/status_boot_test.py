#!/usr/bin/env python3
"""Status outputs of the booted image: the buzzer started by the start script and a tune on PA15, the
status LED (TCA62724 on the external bus) showing led_control's colour; the IMU heater started by the
start script when SENS_EN_THERMAL is 1."""
import os
import subprocess
import sys
import tempfile
import unittest

IMAGE = None
BUZZER_PIN = "PA15"


def run_image(root, stdin, probe, extra=()):
    args = [IMAGE, "--root", root, "--pace", "0", "--pin-probe", probe] + list(extra)
    p = subprocess.run(args, input=stdin, capture_output=True, text=True, timeout=180)
    return p.stdout + p.stderr


def buzzer_lines(path):
    """The (time_us, period_us, pulses) probe lines of the buzzer pin in time order."""
    lines = []
    with open(path) as f:
        for line in f:
            t, pin, period, _, pulses = line.split()
            if pin == BUZZER_PIN:
                lines.append((int(t), float(period), int(pulses)))
    return sorted(lines)


def pulses_between(lines, start, end):
    before = [p for t, _, p in lines if t <= start]
    after = [p for t, _, p in lines if t <= end]
    return (after[-1] if after else 0) - (before[-1] if before else 0)


class StatusBootTest(unittest.TestCase):
    def test_error_tune_on_the_buzzer(self):
        with tempfile.TemporaryDirectory() as root:
            probe = os.path.join(root, "probe.txt")
            out = run_image(root, "usleep 5000000\ntone_alarm status\ntune_control play -t 2\nusleep 2000000\n",
                            probe)
            self.assertNotIn("tone_alarm: command not found", out)
            self.assertIn("[tone_alarm] playing:", out)
            lines = buzzer_lines(probe)
        # the error tune's 1760 Hz notes after the request
        self.assertGreater(pulses_between(lines, 5000000, 7000000), 500, lines[-10:])
        periods = {round(period) for t, period, _ in lines if t > 5000000 and period > 0}
        self.assertIn(round(1e6 / 1760), periods, periods)

    def test_circuit_breaker_keeps_the_buzzer_off(self):
        with tempfile.TemporaryDirectory() as root:
            probe = os.path.join(root, "probe.txt")
            out = run_image(root, "param set CBRK_BUZZER 730512\nparam save\nreboot\n", probe)
            out = run_image(root, "usleep 2000000\ntone_alarm status\ntune_control play -t 2\nusleep 1000000\n",
                            probe)
            self.assertNotIn("[tone_alarm] playing:", out)
            self.assertIn("not running", out)
            self.assertEqual(pulses_between(buzzer_lines(probe), 0, 10000000), 0)

    def test_status_led_shows_the_requested_colour(self):
        with tempfile.TemporaryDirectory() as root:
            probe = os.path.join(root, "probe.txt")
            out = run_image(root, "usleep 2000000\nled_control on -c cyan\nusleep 500000\nrgbled status\n"
                            "led_control on -c amber\nusleep 500000\nrgbled status\n", probe)
        self.assertIn("rgbled #0 on I2C bus 1 (external) address 0x55", out)
        self.assertNotIn("rgbled: command not found", out)
        self.assertIn("red: 0, green: 240, blue: 240", out)
        self.assertIn("red: 240, green: 240, blue: 0", out)   # amber as yellow
        self.assertIn("state: ON", out)

    def test_the_start_script_starts_the_driver_of_the_led_chip_only(self):
        drivers = {"tca62724": ("rgbled", "0x55"), "ncp5623c": ("rgbled_ncp5623c", "0x39"),
                   "lp5562": ("rgbled_lp5562", "0x30"), "is31fl3195": ("rgbled_is31fl3195", "0x54")}
        for chip, (driver, address) in drivers.items():
            with tempfile.TemporaryDirectory() as root:
                probe = os.path.join(root, "probe.txt")
                out = run_image(root, "usleep 1000000\n", probe, ("--status-led", chip))
            self.assertNotIn("command not found", "\n".join(l for l in out.splitlines() if "rgbled" in l))
            started = [l for l in out.splitlines() if l.startswith("rgbled") and " on I2C bus " in l]
            self.assertEqual(started, ["%s #0 on I2C bus 1 (external) address %s" % (driver, address)], chip)

    def test_heater_started_by_the_start_script(self):
        # the board's default SENS_EN_THERMAL is 1; without the co-processor the controller runs alone
        with tempfile.TemporaryDirectory() as root:
            probe = os.path.join(root, "probe.txt")
            out = run_image(root, "usleep 2000000\nheater status\nlistener heater_status\n"
                            "param set SENS_EN_THERMAL 0\nparam save\n", probe)
            off = run_image(root, "usleep 1000000\nheater status\n", probe)
        self.assertNotIn("heater: command not found", out)
        self.assertIn("heater 1 bound accel instance 0", out)
        self.assertIn("instance 1: running", out)
        self.assertIn("instance 1: Set Temperature is 55.000000", out)
        self.assertIn("controller_period_usec: 10000", out)
        self.assertNotIn("[heater] Heater numbers start from 1", off)
        self.assertIn("not running", off)

if __name__ == "__main__":
    IMAGE = sys.argv.pop(1)
    unittest.main()
