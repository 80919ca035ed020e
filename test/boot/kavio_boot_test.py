#!/usr/bin/env python3
"""The I/O co-processor in the booted image: a new part without firmware fails the start script's CRC
check, is flashed (tunes 16 and 17) and the driver starts; the next boot only checks. Armed on the
ground with its motors on PWM_MAIN, "kavio test_fmu_fail" stops the output values and the part's pins
fall back to their failsafe pulses; "kavio test_fmu_ok" brings the values back."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

IMAGE = None
IOFW = "/etc/extras/velunoria_io-v2_default.bin"
MAIN_MOTORS = "".join("param set PWM_AUX_FUNC%d 0\nparam set PWM_MAIN_FUNC%d %d\nparam set PWM_MAIN_MIN%d 1100\n"
                      "param set PWM_MAIN_MAX%d 1900\nparam set PWM_MAIN_FAIL%d 900\n" % (n, n, 100 + n, n, n, n)
                      for n in range(1, 5)) + "param save\n"


def run_image(root, stdin, args=()):
    p = subprocess.run([IMAGE, "--root", root, "--pace", "0", "--trace", *args], input=stdin, capture_output=True,
                       text=True, timeout=180)
    return p.stdout + p.stderr


def position(out, text):
    at = out.find(text)
    return at if at >= 0 else None


def main_pulses(out):
    """The PWM_MAIN pulses of each "kavio status", in order."""
    return [[int(v) for v in m.group(1).split()] for m in re.finditer(r"\n  pwm: ([\d ]+)\n", out)]


class KavioBootTest(unittest.TestCase):
    def test_a_new_part_is_flashed_once(self):
        with tempfile.TemporaryDirectory() as root:
            first = run_image(root, "kavio status\n", args=("--airframe", "4001", "--kavio-blank"))
            second = run_image(root, "kavio status\n")
        steps = ["kavio checkcrc " + IOFW, "check CRC failed: ", "tune_control play -t 16", "kavio update " + IOFW,
                 "[KAVIO] update complete", "tune_control stop", "IO FW CRC match", "tune_control play -t 17",
                 "kavio start", "protocol 5 hardware 2 bootloader 3 buffer 66B"]
        at = [position(first, s) for s in steps]
        self.assertNotIn(None, at, dict(zip(steps, at)))
        self.assertEqual(at, sorted(at), first)
        self.assertNotIn("tune_control play -t 18", first)
        self.assertNotIn("KAVIO start failed", first)

        self.assertIn("IO FW CRC match", second)
        self.assertIn("protocol 5 hardware 2 bootloader 3 buffer 66B", second)
        for skipped in ("kavio update", "tune_control play -t 16", "[KAVIO]"):
            self.assertNotIn(skipped, second)

    def test_failsafe_pulses_when_the_values_stop(self):
        with tempfile.TemporaryDirectory() as root:
            run_image(root, MAIN_MOTORS, args=("--airframe", "4001", "--vehicle-setup"))
            out = run_image(root, "usleep 3000000\ncommander mode manual\nusleep 100000\ncommander arm -f\n"
                            "usleep 2000000\nkavio status\nkavio test_fmu_fail\nusleep 500000\nkavio status\n"
                            "kavio test_fmu_ok\nusleep 500000\nkavio status\ncommander disarm -f\n")
        self.assertIn("test: turn off IO updates", out)
        self.assertIn("re-enable IO updates", out)
        armed, failsafe, again = main_pulses(out)[-3:]
        for pulses in (armed, again):
            for us in pulses[:4]:
                self.assertGreaterEqual(us, 1100, out)   # idle
                self.assertLess(us, 1300, out)
        self.assertEqual(failsafe[:4], [900] * 4, out)
        statuses = out.split("protocol 5 hardware")[-3:]
        self.assertIn(" FAILSAFE", statuses[1])
        self.assertNotIn(" FAILSAFE", statuses[2])
        self.assertIn(" FMU_ARMED", statuses[1])


if __name__ == "__main__":
    IMAGE = sys.argv.pop(1)
    unittest.main()
