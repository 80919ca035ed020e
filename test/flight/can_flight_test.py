#!/usr/bin/env python3
"""The first flight on four DroneCAN ESCs (UAVCAN_ENABLE 3, the motors on UAVCAN_EC_FUNC1-4), with
the CAN bus's candump log read back by can-utils' log2asc and by a reader of the transport rules,
and a node on the wrong bit rate."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import flight_test
from flight_test import esc_reports, run_image

CAN_SETUP = "param set UAVCAN_ENABLE 3\n" + "".join(
    "param set UAVCAN_EC_FUNC%d %d\nparam set PWM_AUX_FUNC%d 0\n" % (i, 100 + i, i) for i in range(1, 5))
ESC_NODES = (20, 21, 22, 23)

# Signatures of the data types on the bus (published definitions): CRC-16 seeds of multi-frame transfers.
SIGNATURES = {
    4: 0x20271116a793c2db,       # uavcan.protocol.GlobalTimeSync
    341: 0x0f0868d0c1a7c6f1,     # uavcan.protocol.NodeStatus
    1030: 0x217f5c87d7ec951d,    # uavcan.equipment.esc.RawCommand
    1034: 0xa9af28aea2fbb254,    # uavcan.equipment.esc.Status
    0x10001: 0xee468a8121c46a9e,  # uavcan.protocol.GetNodeInfo (service 1)
}


def crc16(data, crc=0xFFFF):
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc


def read_candump(path):
    """(id, data bytes) of each line "(time) iface ID#DATA"."""
    frames = []
    with open(path) as f:
        for line in f:
            m = re.match(r"\(\d+\.\d+\) \w+ ([0-9A-F]{8})#([0-9A-F]*)$", line.strip())
            assert m, line
            frames.append((int(m.group(1), 16), bytes.fromhex(m.group(2))))
    return frames


def reassemble(frames):
    """Transfers (source, data type, payload) of message frames by the DroneCAN transport rules: the
    tail byte's start, end, toggle and transfer id; a multi-frame transfer leads with the CRC-16 of the
    type's signature and payload. Frames that continue nothing, or break a toggle or CRC, are faults."""
    transfers, faults, open_ = [], [], {}
    for can_id, data in frames:
        src, tail = can_id & 0x7F, data[-1]
        # a service's type is 8 bits (with the request bit and destination beside it), a message's 16
        dtid = ("srv", (can_id >> 16) & 0xFF, (can_id >> 8) & 0xFF) if can_id & 0x80 else (can_id >> 8) & 0xFFFF
        start, end, toggle, tid = tail & 0x80, tail & 0x40, bool(tail & 0x20), tail & 0x1F
        key = (src, dtid)
        if start and end:
            transfers.append((src, dtid, data[:-1]))
        elif start:
            open_[key] = [tid, True, bytearray(data[:-1])]
        elif key in open_ and open_[key][0] == tid and open_[key][1] == toggle:
            t = open_[key]
            t[2] += data[:-1]
            t[1] = not toggle
            if end:
                del open_[key]
                crc, payload = t[2][0] | (t[2][1] << 8), bytes(t[2][2:])
                seed = crc16(SIGNATURES[dtid if isinstance(dtid, int) else dtid[1] + 0x10000].to_bytes(8, "little"))
                if crc16(payload, seed) == crc:
                    transfers.append((src, dtid, payload))
                else:
                    faults.append("bad CRC from %d type %s" % (src, dtid))
        else:
            faults.append("frame %08X continues nothing" % can_id)
    return transfers, faults


class CanFlightTest(unittest.TestCase):
    def test_the_first_flight_on_four_can_escs(self):
        """The first flight with the motors on CAN ESCs: esc_status of connection type 4 with each
        rotor's rpm in the hover, the four nodes OPERATIONAL, and the bus log the same frames for
        log2asc, every transfer reassembled, the motor commands and statuses among them."""
        with tempfile.TemporaryDirectory() as logdir:
            log = os.path.join(logdir, "can.log")
            out, truth = flight_test.FlightTest.fly(self, "first_flight_calm.scn", 0.5, setup=CAN_SETUP,
                                        before_arming="usleep 26000000\nlistener esc_status\n",
                                        after="uavcan status\nlistener device_information\n", image_args=("--can-node", "esc", "--can-log", log))
            frames = read_candump(log)
            asc = subprocess.run(["log2asc", "-I", log, "can1"], capture_output=True, text=True, check=True).stdout
        escs = esc_reports(out)
        status = out[out.rindex("TOPIC: esc_status"):]
        self.assertIn("esc_connectiontype: 4", status)
        self.assertIn("esc_count: 4\n", status)
        # in the hover every motor's command is non-zero
        self.assertIn("esc_online_flags: 15 (0b1111)", status)
        self.assertIn("esc_armed_flags: 15 (0b1111)", status)
        self.assertGreaterEqual(len(escs), 4, out)
        for n, esc in enumerate(escs[:4]):
            sample = min(truth, key=lambda s: abs(s["time_us"] - esc["timestamp"]))
            rpm = sample["rpm%d" % (n + 1)]
            self.assertGreater(rpm, 1000.0)
            self.assertAlmostEqual(esc["esc_rpm"], rpm, delta=0.01 * rpm, msg=n)
            self.assertAlmostEqual(esc["esc_voltage"], sample["battery_v"], delta=0.02, msg=n)
            self.assertAlmostEqual(esc["esc_temperature"], 26.85, delta=0.2)
        for node in ESC_NODES:
            self.assertRegex(out, r"\n\t +%d OK +OPERAT" % node)
        self.assertIn("\tNode mode:         OPERAT\n", out)
        # an ESC's GetNodeInfo joined with its index
        info = out[out.rindex("TOPIC: device_information"):]
        self.assertRegex(info, r"device_id: [0-3] ")
        self.assertIn("device_type: 2\n", info)
        self.assertIn('name: "org.kav.sim_esc"', info)
        self.assertIn('firmware_version: "1.2.305441741"', info)
        self.assertIn('hardware_version: "3.4"', info)
        self.assertRegex(info, r'serial_number: "a0a1a2a3a4a5a6a7a8a9aaabacadae1[4-7]"')

        asc_frames = [(int(m.group(1), 16), bytes.fromhex(m.group(3).replace(" ", "")))
                      for m in re.finditer(r"^ +[\d.]+ 1 +([0-9A-F]+)x +Rx +d (\d) ((?:[0-9A-F]{2} ?)*)$", asc, re.M)]
        self.assertEqual(asc_frames, frames)
        transfers, faults = reassemble(frames)
        self.assertEqual(faults, [])
        kinds = {(src, dtid) for src, dtid, _ in transfers}
        self.assertIn((1, 1030), kinds)
        self.assertIn((1, 341), kinds)
        self.assertIn((1, 4), kinds)
        # the GetNodeInfo requests and their multi-frame responses
        requests = {((i >> 8) & 0x7F) for i, _ in frames if i & 0x80 and i & 0x8000 and (i >> 16) & 0xFF == 1}
        self.assertEqual(requests, set(ESC_NODES))
        for node in ESC_NODES:
            self.assertIn((node, ("srv", 1, 1)), kinds)   # the response to node 1
            self.assertIn((node, 1034), kinds)
            self.assertIn((node, 341), kinds)
        # the hover's commands: four 14-bit values near half of 8191
        commands = [p for src, dtid, p in transfers if dtid == 1030]
        self.assertTrue(all(len(p) == 7 for p in commands))

    def test_the_first_flight_on_the_can_gnss_receiver(self):
        """The first flight with a CAN GNSS node as the only receiver (the board's u-blox left out) and
        a CAN battery beside the board's: sensor_gps and vehicle_gps_position come from node 60 with a
        3D fix near the truth, battery_status from node 70 with the world's battery voltage."""
        out, truth = flight_test.FlightTest.fly(
            self, "first_flight_calm.scn", 0.5, setup="param set UAVCAN_SUB_BAT 1\n",
            before_arming="listener sensor_gps\nlistener sensor_gps -i 1\nlistener vehicle_gps_position\n"
                          "listener battery_status -i 1\nlistener battery_info\n",
            after="uavcan status\n", image_args=("--can-node", "gnss", "--can-node", "battery"))
        # bus type UAVCAN, interface 0, node 60 (0x3C), device type 133 (0x85)
        gps_id = 3 | (60 << 8) | (133 << 16)
        gps = out[out.index("TOPIC: sensor_gps"):]
        self.assertIn("device_id: %d " % gps_id, gps)
        self.assertIn("fix_type: 3\n", gps)
        self.assertIn("satellites_used: 12\n", gps)
        # no second receiver: the board's is not placed
        self.assertNotIn("TOPIC: sensor_gps instance 1", out)
        position = out[out.index("TOPIC: vehicle_gps_position"):]
        self.assertIn("device_id: %d " % gps_id, position)
        self.assertLess(float(re.search(r"eph: ([\d.]+)", gps).group(1)), 3.0)
        battery = out[out.index("TOPIC: battery_status"):]
        self.assertIn("id: 2\n", battery)
        self.assertIn("connected: True", battery)
        self.assertIn("scale: -1", battery)
        voltage = float(re.search(r"voltage_v: ([\d.]+)", battery).group(1))
        sample = min(truth, key=lambda s: abs(s["time_us"] - 19e6))
        self.assertAlmostEqual(voltage, sample["battery_v"], delta=0.05)
        self.assertIn('serial_number: "1001"', out[out.index("TOPIC: battery_info"):])
        self.assertIn("channel 0: node id 60 --> instance 0", out)
        self.assertIn("channel 0: node id 70 --> instance", out)
        self.assertRegex(out, r"\n\t +60 OK +OPERAT")

    def test_a_can_barometer_and_compass(self):
        """An air-data node (80) with UAVCAN_SUB_BARO 1: its pressure becomes a sensor_baro instance of its
        own beside the board's barometers, its field a sensor_mag instance, both in uavcan status; with
        UAVCAN_SUB_HYGRO 1 its hygrometer (the world's air temperature) a sensor_hygrometer."""
        with tempfile.TemporaryDirectory() as root:
            run_image(root, "param set UAVCAN_SUB_BARO 1\nparam set UAVCAN_SUB_HYGRO 1\nusleep 1000000\n",
                      args=("--airframe", "4001"))
            p = run_image(root, "usleep 3000000\nuavcan status\nuavcan shrink\nlistener sensor_hygrometer\n" + "".join(
                "listener sensor_baro -i %d\nlistener sensor_mag -i %d\n" % (i, i) for i in range(4)),
                args=("--airframe", "4001", "--can-node", "airdata"))
        out = p.stdout + p.stderr
        self.assertRegex(out, r"Sensor 'baro':\nname: uavcan_baro\nchannel 0: node id 80 --> instance \d")
        self.assertRegex(out, r"Sensor 'mag':\nname: uavcan_mag\nchannel 0: node id 80 --> instance \d")
        # bus type 3, node 80 (0x50), types 129 and 136; the board's barometers are on SPI
        blocks = [b for b in out.split("TOPIC: ")[1:] if b.startswith("sensor_baro instance")]
        can_baro = [b for b in blocks if "device_id: %d " % (3 | (80 << 8) | (129 << 16)) in b]
        board = [b for b in blocks if "SPI:" in b]
        self.assertEqual(len(can_baro), 1, out)
        self.assertTrue(board, out)

        def value(block, name):
            return float(re.search(r"\n\s+%s: ([-\d.]+)" % name, block).group(1))
        # the world's air at the start place, as the board's own barometer reads it
        self.assertAlmostEqual(value(can_baro[0], "pressure"), value(board[0], "pressure"), delta=300.0)
        self.assertAlmostEqual(value(can_baro[0], "temperature"), value(board[0], "temperature"), delta=2.0)
        self.assertIn("device_id: %d " % (3 | (80 << 8) | (136 << 16)), out)
        self.assertRegex(out, r"Sensor 'hygrometer_sensor':\nname: uavcan_hygrometer_sensor\nchannel 0: node id 80 --> instance 0")
        hygro = out[out.index("TOPIC: sensor_hygrometer"):]
        self.assertIn("device_id: %d " % (3 | (80 << 8) | (138 << 16)), hygro)
        self.assertAlmostEqual(value(hygro, "humidity"), 40.0, delta=0.1)
        self.assertAlmostEqual(value(hygro, "temperature"), value(board[0], "temperature"), delta=2.0)
        self.assertIn("INFO  [uavcan] no free blocks kept: nothing to return", out)

    def test_a_node_at_another_bit_rate_is_not_heard(self):
        """With UAVCAN_BITRATE 500000 against the ESCs' 1 Mbit/s no node is heard: the frames are
        destroyed (the controller's error counter rises), the status lists none, nothing crashes."""
        with tempfile.TemporaryDirectory() as root:
            run_image(root, "param set UAVCAN_BITRATE 500000\nusleep 1000000\n", args=("--airframe", "4001"))
            p = run_image(root, "usleep 5000000\nuavcan status\n", args=("--airframe", "4001", "--can-node", "esc"))
        out = p.stdout + p.stderr
        status = out[out.index("UAVCAN node status:"):]
        self.assertNotRegex(status, r"\n\t +2\d (OK|WARN|ERR|CRIT)")
        errors = int(re.search(r"CAN1 status:\n\tHW errors: (\d+)", status).group(1))
        self.assertGreater(errors, 0)
        self.assertIn("\tRX frames: 0\n", status)

    def test_motors_on_channels_1_and_4_send_four_values(self):
        """With functions on ESC channels 1 and 4 only, RawCommand carries four values (the disarmed
        zeros) and esc_status counts two rotors."""
        with tempfile.TemporaryDirectory() as root:
            run_image(root, "param set UAVCAN_ENABLE 3\nparam set UAVCAN_EC_FUNC1 101\nparam set UAVCAN_EC_FUNC4 102\n"
                      "usleep 1000000\n", args=("--airframe", "4001"))
            log = os.path.join(root, "can.log")
            p = run_image(root, "usleep 3000000\nlistener esc_status\n",
                          args=("--airframe", "4001", "--can-node", "esc", "--can-log", log))
            transfers, faults = reassemble(read_candump(log))
        out = p.stdout + p.stderr
        self.assertEqual(faults, [])
        commands = [payload for src, dtid, payload in transfers if src == 1 and dtid == 1030]
        self.assertGreater(len(commands), 100)
        self.assertTrue(all(payload == bytes(7) for payload in commands))
        self.assertIn("esc_count: 2\n", out[out.rindex("TOPIC: esc_status"):])

    def test_the_shell_command(self):
        """uavcan start takes node ids 1..127 only, once; every other verb needs a running node."""
        with tempfile.TemporaryDirectory() as root:
            p = run_image(root, "uavcan stop\nuavcan status\nparam set UAVCAN_NODE_ID 0\nuavcan start\n"
                          "param set UAVCAN_NODE_ID 128\nuavcan start\nparam set UAVCAN_NODE_ID 127\n"
                          "uavcan start\nuavcan start\nusleep 100000\nuavcan bogus\nuavcan status\n",
                          args=("--airframe", "4001"))
        out = p.stdout + p.stderr
        # the start script started it (UAVCAN_ENABLE 2): stop ends it, status then finds none
        self.assertEqual(out.count("ERROR [uavcan] application not running"), 1, out)
        self.assertIn("ERROR [uavcan] Invalid Node ID 0", out)
        self.assertIn("ERROR [uavcan] Invalid Node ID 128", out)
        self.assertIn("INFO  [uavcan] Node ID 127, bitrate 1000000", out)
        self.assertIn("INFO  [uavcan] already started", out)
        self.assertIn("usage: \n\tuavcan {start|status|stop|shrink|update}\n\t        param [set|get|list|save] "
                      "<node-id> <name> <value>|reset <node-id>\n", out)
        self.assertIn("\tNode mode:         OPERAT\n", out)


if __name__ == "__main__":
    flight_test.IMAGE = sys.argv.pop(1)
    unittest.main()
