#!/usr/bin/env python3
"""The pilot's sticks in the booted image: the start scripts run crsf_rc on the board's RC port, the
simulated transmitter's sticks (the scenario's, or centred with the throttle low without one) reach
input_rc, rc_channels and manual_control_setpoint with the board's channel map, the mode switch's
first position requests Position mode, a receiver that goes silent makes the sticks invalid, and the
keyboard source on its UDP port takes over the sticks and the mode switch, and switches the
transmitter off when it stops; the scenario's arm gesture becomes the arm request; an S.BUS receiver
on the same port (--rc-receiver sbus, RC_SBUS_PRT_CFG 102) does the same with sbus_rc."""
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

IMAGE = None
HERE = os.path.dirname(os.path.abspath(__file__))
CALM = os.path.join(HERE, "..", "..", "platforms", "host", "world", "scenarios", "calm_field.scn")


def run_image(root, stdin, args=(), timeout=180, pace="0"):
    return subprocess.run([IMAGE, "--root", root, "--pace", pace, "--airframe", "4001", *args], input=stdin,
                          capture_output=True, text=True, timeout=timeout)


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def topics(out, name):
    """Every printed record of a topic, as {field: text}, in the order printed."""
    records = []
    for block in re.findall(r"TOPIC: %s\n(.*?)(?=\nnsh>|\nTOPIC:|\Z)" % name, out, re.S):
        records.append(dict(re.findall(r"^\s+(\w+): (.*)$", block, re.M)))
    return records


def floats(text):
    return [float(v) for v in text.strip("[]").split(",")]


class RcBootTest(unittest.TestCase):
    def assert_sticks(self, sp, roll, pitch, yaw, throttle):
        for name, want in (("roll", roll), ("pitch", pitch), ("yaw", yaw), ("throttle", throttle)):
            self.assertAlmostEqual(float(sp[name]), want, delta=0.01, msg=(name, sp))

    def test_scenario_sticks_reach_the_setpoint(self):
        listen = "listener input_rc\nlistener rc_channels\nlistener manual_control_setpoint\n"
        with tempfile.TemporaryDirectory() as root:
            # the calm field: throttle low until 10 s, half from 10 s, 0.75 from 12 s
            p = run_image(root, "usleep 5000000\ncrsf_rc status\n" + listen + "listener action_request\n"
                          "usleep 8000000\n" + listen, args=("--scenario", CALM))
        out = p.stdout + p.stderr
        self.assertIn("Starting CRSF RC Input Driver on /dev/ttyS1", out)
        self.assertIn("UART device: /dev/ttyS1", out)
        self.assertIn("Invalid CRCs: 0", out)
        rc, ch, sp = topics(out, "input_rc"), topics(out, "rc_channels"), topics(out, "manual_control_setpoint")
        self.assertEqual(len(rc), 2, out[-3000:])
        self.assertEqual(len(sp), 2, out[-3000:])

        # AETR: roll, pitch, throttle, yaw on channels 1 to 4; the mode switch on 6 in its first position
        self.assertEqual(floats(rc[0]["values"])[:6], [1500, 1500, 1000, 1500, 1500, 1000])
        self.assertEqual(rc[0]["rc_lost"], "False")
        self.assertEqual(rc[0]["input_source"], "14")
        self.assertEqual(ch[0]["signal_lost"], "False")
        self.assertEqual(ch[0]["channel_count"], "16")
        self.assertEqual(floats(ch[0]["function"])[:4], [2, 0, 1, 3])   # throttle, roll, pitch, yaw
        self.assertEqual(sp[0]["valid"], "True")
        self.assertEqual(sp[0]["data_source"], "1")
        self.assert_sticks(sp[0], 0.0, 0.0, 0.0, -1.0)
        action = topics(out, "action_request")
        self.assertEqual(len(action), 1, out[-3000:])
        self.assertEqual((action[0]["action"], action[0]["source"], action[0]["mode"]), ("5", "3", "2"))

        self.assertEqual(floats(rc[1]["values"])[2], 1749)
        self.assertEqual(ch[1]["signal_lost"], "False")
        self.assert_sticks(sp[1], 0.0, 0.0, 0.0, 0.498)
        self.assertEqual(sp[1]["valid"], "True")

    def test_without_scenario_sticks_centred_and_a_silent_receiver_is_lost(self):
        with tempfile.TemporaryDirectory() as root:
            p = run_image(root, "usleep 4000000\nlistener manual_control_setpoint\nlistener failsafe_flags\n"
                          "crsf_rc stop\nusleep 1000000\nlistener manual_control_setpoint\n"
                          "listener failsafe_flags\n")
        out = p.stdout + p.stderr
        sp, flags = topics(out, "manual_control_setpoint"), topics(out, "failsafe_flags")
        self.assertEqual(len(sp), 2, out[-3000:])
        self.assertEqual(sp[0]["valid"], "True")
        self.assert_sticks(sp[0], 0.0, 0.0, 0.0, -1.0)
        self.assertEqual(flags[0]["manual_control_signal_lost"], "False")
        # no frames for more than COM_RC_LOSS_T (0.5 s): the last values are kept but not valid
        self.assertEqual(sp[1]["valid"], "False")
        self.assert_sticks(sp[1], 0.0, 0.0, 0.0, -1.0)
        self.assertEqual(flags[1]["manual_control_signal_lost"], "True")


    def test_arm_gesture_from_the_scenario(self):
        with tempfile.TemporaryDirectory() as root:
            scenario = os.path.join(root, "gesture.scn")
            with open(scenario, "w") as f:
                f.write("at 2 stick 0 0 1 0\nat 3.5 stick 0 0 0 0\n")   # throttle low, yaw right for 1.5 s
            p = run_image(os.path.join(root, "instance"), "usleep 5000000\nlistener action_request\n",
                          args=("--scenario", scenario))
        out = p.stdout + p.stderr
        action = topics(out, "action_request")
        self.assertEqual(len(action), 1, out[-3000:])
        self.assertEqual((action[0]["action"], action[0]["source"]), ("1", "0"))   # ACTION_ARM by the gesture
        # the commander decides (3 s after boot its checks do not pass yet)
        self.assertRegex(out, r"Armed by stick gesture|Arming denied")

    def test_sbus_receiver(self):
        with tempfile.TemporaryDirectory() as root:
            # the pilot plugs an S.BUS receiver into TELEM 2 and sets the ports, then restarts
            run_image(root, "param set RC_CRSF_PRT_CFG 0\nparam set RC_SBUS_PRT_CFG 102\nparam save\n")
            p = run_image(root, "usleep 4000000\nsbus_rc status\nlistener input_rc\nlistener manual_control_setpoint\n",
                          args=("--rc-receiver", "sbus", "--scenario", CALM))
        out = p.stdout + p.stderr
        self.assertIn("Starting SBUS RC Input Driver on /dev/ttyS1", out)
        self.assertNotIn("Starting CRSF RC Input Driver", out)
        self.assertIn("RC state: found", out)
        rc, sp = topics(out, "input_rc"), topics(out, "manual_control_setpoint")
        self.assertEqual(len(rc), 1, out[-3000:])
        self.assertEqual(rc[0]["input_source"], "9")
        self.assertEqual(rc[0]["channel_count"], "18")
        self.assertEqual(floats(rc[0]["values"])[:6], [1500, 1500, 1000, 1500, 1500, 1000])
        self.assertEqual(sp[0]["valid"], "True")
        self.assert_sticks(sp[0], 0.0, 0.0, 0.0, -1.0)

    def test_keyboard_source(self):
        port = free_udp_port()
        stop = threading.Event()

        def keyboard():
            # what tools/rc_keyboard.py sends: roll right a quarter, half throttle, mode switch 2, until the
            # image has shown the sticks (a slow boot under load must not outlast the sender)
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                while not stop.is_set():
                    s.sendto(b"sticks 0.25 0 0 0.5 2\n", ("127.0.0.1", port))
                    time.sleep(0.04)

        sender = threading.Thread(target=keyboard)
        sender.start()
        try:
            with tempfile.TemporaryDirectory() as root:
                # in wall time (pace 1): sticks at 2 s, the keyboard quiet from then, lost by 3.5 s, seen at 6 s
                image = subprocess.Popen([IMAGE, "--root", root, "--pace", "1", "--airframe", "4001", "--rc-udp",
                                          str(port)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=subprocess.STDOUT, text=True)
                image.stdin.write("usleep 2000000\nlistener manual_control_setpoint\nlistener action_request\n"
                                  "usleep 4000000\nlistener manual_control_setpoint\n")
                image.stdin.close()
                lines = []
                for line in image.stdout:
                    lines.append(line)
                    if line.startswith("TOPIC: action_request"):
                        stop.set()
                image.wait(timeout=60)
        finally:
            stop.set()
            sender.join()
        out = "".join(lines)
        self.assertNotIn("cannot receive the RC keyboard", out)
        sp = topics(out, "manual_control_setpoint")
        self.assertEqual(len(sp), 2, out[-3000:])
        self.assertEqual(sp[0]["valid"], "True")
        self.assert_sticks(sp[0], 0.248, 0.0, 0.0, 0.0)
        action = topics(out, "action_request")
        self.assertEqual(len(action), 1, out[-3000:])
        self.assertEqual((action[0]["action"], action[0]["mode"]), ("5", "1"))   # slot 4: Altitude
        self.assertEqual(sp[1]["valid"], "False")


if __name__ == "__main__":
    IMAGE = sys.argv.pop(1)
    unittest.main()
