#!/usr/bin/env python3
"""The same boot with the same commands twice gives the same console output, topic streams and counts."""
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

IMAGE = None

# Run as a script from the SD card, so that no console input is pending while they run (a listener
# ends on a key).
COMMANDS = ("usleep 10000000\n"
            "listener sensor_gyro -n 3\n"
            "listener vehicle_imu -n 2\n"
            "listener actuator_motors -n 2\n"
            "perf\n"
            "echo commands-done\n")


def boot_once():
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "sdcard"))
        with open(os.path.join(root, "sdcard", "det.sh"), "w") as f:
            f.write(COMMANDS)
        # The console's line is ready before the image starts, and the input stays open until the
        # commands are done: its end would end the image.
        read_end, write_end = os.pipe()
        os.write(write_end, b"sh /fs/microsd/det.sh\n")
        p = subprocess.Popen([IMAGE, "--root", root, "--pace", "0", "--airframe", "4001"], stdin=read_end,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        os.close(read_end)
        out = []
        deadline = time.monotonic() + 120
        for line in p.stdout:
            out.append(line)
            if "commands-done" in line and not line.startswith("echo") or time.monotonic() > deadline:
                break
        os.close(write_end)
        rest, _ = p.communicate(timeout=60)
        return p.returncode, "".join(out) + rest


def without_elapsed(text):
    # Elapsed figures are the host's time: only their counts must agree. The CPU load is the host's time
    # too: the resource check's texts about it come and go with the host's speed (a sanitizer build on a
    # loaded machine crosses the limit).
    text = re.sub(r"(\d+ events), \d+us elapsed, .*", r"\1", text)
    return re.sub(r"^.*Preflight Fail: (CPU load too high: .*|No CPU and RAM load information)\n", "", text,
                  flags=re.M)


class DeterminismTest(unittest.TestCase):
    def test_two_boots_print_the_same(self):
        first_rc, first = boot_once()
        second_rc, second = boot_once()
        self.assertEqual(first_rc, 0, first)
        self.assertEqual(second_rc, 0, second)
        for topic in ("sensor_gyro", "vehicle_imu", "actuator_motors"):
            self.assertIn("TOPIC: " + topic, first)
        self.assertRegex(first, r"\d+ events, \d+us elapsed")
        # what follows the commands depends on when the input ends
        first = first[:first.index("\ncommands-done\n")]
        second = second[:second.index("\ncommands-done\n")]
        self.assertEqual(without_elapsed(first).splitlines(), without_elapsed(second).splitlines())


if __name__ == "__main__":
    IMAGE = sys.argv.pop(1)
    unittest.main()
