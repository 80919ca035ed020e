#!/usr/bin/env python3
"""Timer outputs of the booted quad, judged by the pulses on the pins (the image's pin probe): disarmed
values and periods, the ramp after arming, termination, the actuator test, OneShot and pwm_out status."""
import os
import subprocess
import sys
import tempfile
import unittest

IMAGE = None
MOTOR_PINS = ("PE14", "PE13", "PE11", "PE9")   # AUX 1-4 on TIM1
SERVO_PIN = "PD13"                             # AUX 5 on TIM4
SETUP = "".join("param set PWM_AUX_FUNC%d %d\n" % (n, 100 + n) for n in range(1, 5)) + "param set PWM_AUX_FUNC5 201\n"


def run_image(root, stdin, probe, new=False, extra=()):
    args = [IMAGE, "--root", root, "--pace", "0", "--pin-probe", probe] + list(extra)
    if new:
        args += ["--airframe", "4001"]
    p = subprocess.run(args, input=stdin, capture_output=True, text=True, timeout=180)
    return p.stdout + p.stderr


def read_probe(path):
    """Per pin, the (time_us, period_us, high_us, pulses) lines in time order."""
    lines = {}
    with open(path) as f:
        for line in f:
            t, pin, period, high, pulses = line.split()
            lines.setdefault(pin, []).append((int(t), float(period), float(high), int(pulses)))
    for v in lines.values():
        v.sort()
    return lines


def at(lines, pin, t):
    """The last probe line of the pin at or before t."""
    last = None
    for line in lines[pin]:
        if line[0] > t:
            break
        last = line
    return last


def first_time(lines, pin, after, predicate):
    for line in lines[pin]:
        if line[0] >= after and predicate(line):
            return line[0]
    return None


class OutputsBootTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.root = os.path.join(cls.tmp.name, "root")
        cls.probe = os.path.join(cls.tmp.name, "probe.txt")
        cls.setup_out = run_image(cls.root, SETUP + "usleep 1500000\n", cls.probe, new=True)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_1_defaults_arming_termination_and_actuator_test(self):
        self.assertIn("Setting channel 1 minimum to 1100", self.setup_out)
        self.assertIn("Setting channel 5 disarmed to 1500", self.setup_out)
        self.assertIn("Setting timer 1 to 50 Hz", self.setup_out)
        # t = 0 is the start of the image's life: the commands' times follow from the usleeps.
        # Termination is kept until the next boot, so the actuator test comes first. Without estimates only
        # manual mode can run: armed in any other, the failsafe would terminate at once.
        out = run_image(self.root, "usleep 3000000\npwm_out status\nactuator_test set -m 2 -v 0.5 -t 2\n"
                        "usleep 3000000\ncommander mode manual\nusleep 100000\ncommander arm -f\nusleep 2000000\ncommander termination\n"
                        "usleep 1000000\n",
                        self.probe)
        self.assertRegex(out, r"Timer 0: rate: 400 channels: 0 1 2 3")
        self.assertRegex(out, r"Timer 1: rate:  50 channels: 4 5")
        self.assertRegex(out, r"Channel  0: func: 101, value: 1000.00")
        self.assertIn("INFO  [pwm_out] Switched to rate_ctrl work queue", out)
        lines = read_probe(self.probe)
        boot = 2500000
        for pin in MOTOR_PINS:
            _, period, high, _ = at(lines, pin, boot)
            self.assertAlmostEqual(period, 2500.0, delta=0.01)
            self.assertAlmostEqual(high, 1000.0, delta=0.01)
        _, period, high, _ = at(lines, SERVO_PIN, boot)
        self.assertAlmostEqual(period, 20000.0, delta=0.01)
        self.assertAlmostEqual(high, 1500.0, delta=0.01)

        # Actuator test of motor 2 (AUX 2) at 0.5 for 2 s: 1500 us, the other motors stay disarmed.
        test_start = first_time(lines, "PE13", boot, lambda l: l[2] > 1000.5)
        self.assertIsNotNone(test_start)
        full = first_time(lines, "PE13", test_start, lambda l: l[2] >= 1499.5)
        self.assertIsNotNone(full)
        self.assertAlmostEqual(at(lines, "PE13", full + 500000)[2], 1500.0, delta=0.01)
        back = first_time(lines, "PE13", full, lambda l: l[2] < 1000.5)
        self.assertIsNotNone(back)
        self.assertAlmostEqual((back - test_start) / 1e6, 2.0, delta=0.05)
        self.assertAlmostEqual(at(lines, "PE14", full + 500000)[2], 1000.0, delta=0.01)

        # Arming: from 1000 to the idle 1100 in 500 ms.
        start = first_time(lines, "PE14", back, lambda l: l[2] > 1000.5)
        end = first_time(lines, "PE14", back, lambda l: l[2] >= 1099.5)
        self.assertIsNotNone(start)
        self.assertIsNotNone(end)
        self.assertAlmostEqual((end - start) / 1e6, 0.5, delta=0.03)
        armed = at(lines, "PE14", end + 300000)
        self.assertAlmostEqual(armed[2], 1100.0, delta=5.0)   # idle, with what the controllers add at rest

        # Termination: motors to their failsafe (disarmed) value, the servo to its centre.
        term = first_time(lines, "PE14", end, lambda l: l[2] < 1000.5)
        self.assertIsNotNone(term)
        self.assertAlmostEqual(at(lines, SERVO_PIN, term + 100000)[2], 1500.0, delta=0.01)
        for pin in MOTOR_PINS:
            self.assertAlmostEqual(at(lines, pin, term + 100000)[2], 1000.0, delta=0.01)

    def test_2_oneshot_pulse_per_setpoint(self):
        run_image(self.root, "param set PWM_AUX_TIM0 -1\nusleep 1500000\n", self.probe)
        out = run_image(self.root, "usleep 2000000\nactuator_test set -m 1 -v 0.5 -t 3\nusleep 2000000\n"
                        "listener actuator_motors\n", self.probe)
        self.assertRegex(out, r"Timer 0: rate:   0|TOPIC: actuator_motors")
        lines = read_probe(self.probe)
        # 1500 in 0.125 us ticks: 187.5 us, one pulse per new motor setpoint (not the free-running 8.2 ms).
        line = at(lines, "PE14", 3500000)
        self.assertAlmostEqual(line[2], 187.5, delta=0.01)
        self.assertLess(line[1], 8000.0)
        self.assertAlmostEqual(at(lines, "PE13", 3500000)[2], 125.0, delta=0.01)   # disarmed 1000

    def test_3_rate_out_of_range_drops_the_group(self):
        run_image(self.root, "param set PWM_AUX_TIM0 400\nparam set PWM_AUX_TIM1 20000\nusleep 1500000\n", self.probe)
        out = run_image(self.root, "usleep 1000000\npwm_out status\n", self.probe)
        self.assertIn("up_pwm_servo_set_rate_group_update failed for timer 1, rate 20000 (-34)", out)
        self.assertRegex(out, r"Timer 0: rate: 400 channels: 0 1 2 3")
        self.assertNotRegex(out, r"Timer 1: rate:")
        lines = read_probe(self.probe)
        self.assertNotIn(SERVO_PIN, lines)   # no pulses on the dropped group
        self.assertAlmostEqual(at(lines, "PE14", 900000)[1], 2500.0, delta=0.01)

    def test_4_dshot_group_is_left_to_the_dshot_driver(self):
        run_image(self.root, "param set PWM_AUX_TIM0 -3\nparam set PWM_AUX_TIM1 400\nusleep 1500000\n", self.probe)
        out = run_image(self.root, "usleep 1000000\npwm_out status\n", self.probe)
        self.assertNotRegex(out, r"Timer 0: rate:")
        self.assertRegex(out, r"Timer 1: rate: 400 channels: 4 5")
        lines = read_probe(self.probe)
        # The DShot driver's bits at 600 kbit/s: 14 or 7 of 21 ticks of 80 ns high.
        for pin in MOTOR_PINS:
            self.assertIn(at(lines, pin, 900000)[2], (0.56, 1.12))
        self.assertAlmostEqual(at(lines, SERVO_PIN, 900000)[1], 2500.0, delta=0.01)

    def test_5_pca9685_expander_on_the_external_bus(self):
        """A servo on the expander's first channel, disarmed at 1500 us: 307 of 4096 counts of the
        50.03 Hz period on the chip's pin."""
        with tempfile.TemporaryDirectory() as root:
            probe = os.path.join(root, "probe.txt")
            stdin = ("param set PCA9685_FUNC1 201\nparam set PCA9685_DIS1 1500\nusleep 500000\n"
                     "pca9685_pwm_out start\nusleep 1000000\npca9685_pwm_out status\n")
            out = run_image(os.path.join(root, "i"), stdin, probe, extra=["--external", "pca9685"])
            self.assertIn("running on I2C bus 1 address 0x40", out)
            self.assertIn("PCA9685 @I2C Bus 1, address 0x40, real frequency 50.03", out)
            self.assertIn("pca9685_pwm_out: comms errors: 0 events", out)
            lines = read_probe(probe)
            _, period, high, _ = lines["PCA9685_1"][-1]
            self.assertAlmostEqual(period, 1e6 / 50.03, delta=0.5)
            self.assertAlmostEqual(high, period * 307 / 4096, delta=0.001)
            self.assertAlmostEqual(lines["PCA9685_2"][-1][2], period * 205 / 4096, delta=0.001)   # 1000 us
            # the default board has no expander
            out = run_image(os.path.join(root, "j"), "pca9685_pwm_out start\npca9685_pwm_out status\n", probe)
            self.assertIn("driver init failed", out)
            self.assertIn("not running", out)


if __name__ == "__main__":
    IMAGE = sys.argv.pop(1)
    unittest.main()
