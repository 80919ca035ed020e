#!/usr/bin/env python3
"""The keyboard transmitter's keys: sprung sticks return to the centre, the throttle stays and is
limited to 0..1, the gestures hold throttle low and yaw full for their time, arrows are one key,
and the datagram is the line the image's transmitter takes."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rc_keyboard  # noqa: E402

LINE = re.compile(r"^sticks (-?\d\.\d{3}) (-?\d\.\d{3}) (-?\d\.\d{3}) (\d\.\d{3}) ([123])\n$")


def sticks(line):
    m = LINE.match(line)
    assert m, line
    return [float(v) for v in m.groups()[:4]] + [int(m.group(5))]


class RcKeyboardTest(unittest.TestCase):
    def test_sprung_sticks_and_throttle(self):
        tx = rc_keyboard.Transmitter()
        self.assertEqual(sticks(tx.datagram(0.0)), [0.0, 0.0, 0.0, 0.0, 1])
        tx.key("L", 1.0)
        tx.key("\x1b[A", 1.0)
        tx.key("w", 1.0)
        tx.key("W", 1.0)
        tx.key("2", 1.0)
        self.assertEqual(sticks(tx.datagram(1.2)), [1.0, 0.5, 0.0, 0.3, 2])
        self.assertEqual(sticks(tx.datagram(1.4)), [0.0, 0.0, 0.0, 0.3, 2])   # sprung back, throttle stays
        for _ in range(10):
            tx.key("S", 2.0)
        self.assertEqual(sticks(tx.datagram(2.0))[3], 0.0)
        for _ in range(30):
            tx.key("w", 2.0)
        self.assertEqual(sticks(tx.datagram(2.0))[3], 1.0)

    def test_gestures(self):
        tx = rc_keyboard.Transmitter()
        tx.key("W", 0.0)
        tx.key("r", 1.0)
        self.assertEqual(sticks(tx.datagram(2.4)), [0.0, 0.0, 1.0, 0.0, 1])    # arm: throttle low, yaw right
        self.assertEqual(sticks(tx.datagram(2.6))[2], 0.0)                      # released after 1.5 s
        tx.key("f", 3.0)
        self.assertEqual(sticks(tx.datagram(3.5))[2], -1.0)

    def test_keys(self):
        self.assertEqual(rc_keyboard.split_keys("w\x1b[Dq"), ["w", "\x1b[D", "q"])


if __name__ == "__main__":
    unittest.main()
