#!/usr/bin/env python3
"""The pilot's RC transmitter on the keyboard of a terminal, for the image of `make run`.

Sends the sticks 25 times a second to the simulated CRSF transmitter of the host board
(`kav_image --rc-udp PORT`, 127.0.0.1:14570 with `make run`). Once it has sent, the image takes its
sticks from here; when this program ends the transmitter is switched off (RC signal lost).

Keys (a terminal reports no key releases: roll, pitch and yaw spring back to the centre 0.3 s
after their key stopped repeating; the throttle stays where it was put):
  w / s      throttle up / down by 5 %   (W / S: 25 %)
  a / d      yaw left / right, half      (A / D: full)
  arrows     pitch forward / back, roll left / right, half (i k j l the same; I K J L full)
  1 2 3      mode switch position (board defaults: Position, Altitude, Stabilized)
  space      roll, pitch and yaw centred
  r          arm gesture: throttle low and yaw right for 1.5 s
  f          disarm gesture: throttle low and yaw left for 1.5 s
  q          quit
"""
import argparse
import os
import select
import socket
import sys
import termios
import time
import tty

RATE_HZ = 25
SPRING_S = 0.3
GESTURE_S = 1.5

# key -> (axis, deflection)
AXES = {
    "a": ("yaw", -0.5), "d": ("yaw", 0.5), "A": ("yaw", -1.0), "D": ("yaw", 1.0),
    "i": ("pitch", 0.5), "k": ("pitch", -0.5), "I": ("pitch", 1.0), "K": ("pitch", -1.0),
    "j": ("roll", -0.5), "l": ("roll", 0.5), "J": ("roll", -1.0), "L": ("roll", 1.0),
    "\x1b[A": ("pitch", 0.5), "\x1b[B": ("pitch", -0.5), "\x1b[D": ("roll", -0.5), "\x1b[C": ("roll", 0.5),
}
THROTTLE = {"w": 0.05, "s": -0.05, "W": 0.25, "S": -0.25}
MODES = {"1": 1, "2": 2, "3": 3}


class Transmitter:
    def __init__(self):
        self.sticks = {"roll": 0.0, "pitch": 0.0, "yaw": 0.0}
        self.pressed = {"roll": 0.0, "pitch": 0.0, "yaw": 0.0}   # time of the last key of each axis
        self.throttle = 0.0
        self.mode = 1
        self.gesture_until = 0.0
        self.gesture_yaw = 0.0

    def key(self, k, now):
        if k in AXES:
            axis, value = AXES[k]
            self.sticks[axis] = value
            self.pressed[axis] = now
        elif k in THROTTLE:
            self.throttle = min(1.0, max(0.0, round(self.throttle + THROTTLE[k], 2)))
        elif k in MODES:
            self.mode = MODES[k]
        elif k == " ":
            self.sticks = {a: 0.0 for a in self.sticks}
        elif k in ("r", "f"):
            self.throttle = 0.0
            self.sticks = {a: 0.0 for a in self.sticks}
            self.gesture_yaw = 1.0 if k == "r" else -1.0
            self.gesture_until = now + GESTURE_S

    def datagram(self, now):
        for axis, t in self.pressed.items():
            if now - t > SPRING_S:
                self.sticks[axis] = 0.0
        yaw = self.gesture_yaw if now < self.gesture_until else self.sticks["yaw"]
        return "sticks %.3f %.3f %.3f %.3f %d\n" % (self.sticks["roll"], self.sticks["pitch"], yaw,
                                                   self.throttle, self.mode)


def read_keys(fd):
    """The keys waiting on the terminal."""
    return split_keys(os.read(fd, 64).decode(errors="ignore"))


def split_keys(data):
    """Typed text as keys; escape sequences (arrows) as one key."""
    keys, i = [], 0
    while i < len(data):
        if data[i] == "\x1b" and data[i + 1:i + 2] == "[" and i + 2 < len(data):
            keys.append(data[i:i + 3])
            i += 3
        else:
            keys.append(data[i])
            i += 1
    return keys


def main():
    parser = argparse.ArgumentParser(description="RC transmitter on the keyboard (see the module text)")
    parser.add_argument("--port", type=int, default=14570, help="the image's --rc-udp port (default 14570)")
    args = parser.parse_args()
    if not sys.stdin.isatty():
        sys.exit("rc_keyboard: needs a terminal")
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    tx = Transmitter()
    fd = sys.stdin.fileno()
    saved = termios.tcgetattr(fd)
    print(__doc__.split("\n\n", 2)[2])
    try:
        tty.setcbreak(fd)
        next_send = time.monotonic()
        while True:
            timeout = max(0.0, next_send - time.monotonic())
            if select.select([fd], [], [], timeout)[0]:
                for k in read_keys(fd):
                    if k == "q":
                        return
                    tx.key(k, time.monotonic())
            now = time.monotonic()
            if now >= next_send:
                line = tx.datagram(now)
                sock.sendto(line.encode(), ("127.0.0.1", args.port))
                sys.stdout.write("\r" + line.strip() + "   ")
                sys.stdout.flush()
                next_send += 1.0 / RATE_HZ
    finally:
        termios.tcsetattr(fd, termios.TCSADRAIN, saved)
        print()


if __name__ == "__main__":
    main()
