#!/usr/bin/env python3
"""The commander in the booted quad image: status, the vehicle status at 2 Hz, arming and disarming from the
shell, modes, answers to its commands and the flight counter that survives a restart."""
import re
import subprocess
import sys
import tempfile
import unittest

IMAGE = None


def run_image(root, stdin, args=(), timeout=120):
    return subprocess.run([IMAGE, "--root", root, "--pace", "0", *args], input=stdin, capture_output=True,
                          text=True, timeout=timeout)


class CommanderBootTest(unittest.TestCase):
    def test_status_arming_modes_and_answers(self):
        with tempfile.TemporaryDirectory() as root:
            p = run_image(root, "usleep 3000000\ncommander status\nlistener vehicle_status\nusleep 600000\nlistener vehicle_status\n"
                          "commander mode posctl\nusleep 300000\ncommander status\nlistener vehicle_command_ack\n"
                          "commander arm -f\nusleep 300000\ncommander status\n"
                          "commander disarm -f\nusleep 300000\nparam show COM_FLIGHT_UUID\n"
                          "commander mode nonsense\ncommander safety\ncommander frobnicate\n",
                          args=("--airframe", "4001"))
            out = p.stdout + p.stderr
            self.assertNotIn("nsh: commander: command not found", out)
            first_status = out[out.index("INFO  [commander] Disarmed"):]
            # the RC transmitter's mode switch rests in its first position: Position (board defaults)
            self.assertIn("navigation mode: Position", first_status)
            self.assertIn("in failsafe: no", first_status)
            self.assertIn("commander: cycle", first_status)

            stamps = [int(t) for t in re.findall(r"TOPIC: vehicle_status.*?timestamp: (\d+)", out, re.S)]
            self.assertRegex(out, r"gcs_connection_lost: True")
            self.assertGreaterEqual(len(stamps), 2)
            self.assertTrue(all(0 < b - a <= 510000 for a, b in zip(stamps, stamps[1:])), stamps)

            self.assertIn("Armed by internal command", out)
            self.assertIn("INFO  [commander] Armed\n", out)
            self.assertIn("Disarmed by internal command", out)
            self.assertRegex(out, r"COM_FLIGHT_UUID \[\d+,\d+\] : 1")
            self.assertIn("navigation mode: Position", out)
            # armed by force in position control: without a position estimate the failsafe falls back
            # (altitude control while the estimator has a height, termination without any estimate)
            armed_status = out[out.index("INFO  [commander] Armed\n"):]
            self.assertIn("user intended navigation mode: Position", armed_status)
            if "navigation mode: Position\n" not in armed_status.replace("intended navigation mode: Position", ""):
                self.assertIn("Failsafe activated\t", out)
                self.assertIn("in failsafe: yes", armed_status)
                self.assertRegex(armed_status, r"navigation mode: (Altitude|Stabilized|Termination)\n")
            self.assertRegex(out, r"TOPIC: vehicle_command_ack\n(.*\n)*?    command: 176\n(.*\n)*?    result: 0\n")
            self.assertIn("argument nonsense unsupported.", out)
            self.assertIn("missing argument", out)
            self.assertIn("unknown command", out)

            # the flight counter is stored: it is still 1 after a restart
            p = run_image(root, "usleep 500000\nparam show COM_FLIGHT_UUID\ncommander arm -f\nusleep 200000\n"
                          "commander disarm -f\nusleep 200000\nparam show COM_FLIGHT_UUID\n")
            out = p.stdout + p.stderr
            self.assertRegex(out, r"COM_FLIGHT_UUID \[\d+,\d+\] : 1\n(.*\n)*.*COM_FLIGHT_UUID \[\d+,\d+\] : 2")

    def test_check_on_the_bare_board_without_card(self):
        with tempfile.TemporaryDirectory() as root:
            p = run_image(root, "usleep 3000000\ncommander check\nusleep 300000\nlistener failsafe_flags\n"
                          "listener health_report\n", args=("--airframe", "4001", "--no-sdcard"))
        out = p.stdout + p.stderr
        after = out[out.rindex("commander check"):] if "commander check" in out else out
        self.assertIn("WARN  [health_and_arming_checks] Preflight Fail: Accel 0 uncalibrated", out)
        self.assertIn("Preflight Fail: Missing FMU SD Card", out)
        self.assertIn("INFO  [commander] Preflight check: FAILED", out)
        self.assertIn("manual_control_signal_lost: False", after)   # the RC receiver on TELEM 2
        self.assertIn("local_position_invalid: True", after)
        # the uncalibrated accelerometer withholds arming in every mode; system (the card) and accel are
        # among the arming-check errors
        report = after[after.index("TOPIC: health_report"):]
        self.assertIn("can_arm_mode_flags: 0\n", report)
        errors = int(re.search(r"arming_check_error_flags: (\d+)", report).group(1))
        self.assertTrue(errors & (1 << 20) and errors & (1 << 28), errors)

    def test_not_running(self):
        with tempfile.TemporaryDirectory() as root:
            p = run_image(root, "commander stop\nusleep 100000\ncommander arm\n", args=("--airframe", "4001"))
        self.assertIn("not running", p.stdout + p.stderr)


if __name__ == "__main__":
    IMAGE = sys.argv.pop(1)
    unittest.main()
