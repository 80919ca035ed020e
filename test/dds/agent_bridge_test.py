#!/usr/bin/env python3
"""The agent between a scripted XRCE client on UDP (as the image's TELEM 1 is bound) and the Cyclone
DDS checker: a WRITE_DATA of the client reaches a Cyclone reader with its values, a Cyclone sample
reaches the client as DATA, and a Cyclone request reaches the client's replier with its sample
identity and the reply goes back. Garbage on the link is dropped and counted.

usage: agent_bridge_test.py KAV_XRCE_AGENT KAV_DDS_CHECK IDL_DIR"""
import math
import os
import socket
import struct
import sys
import time
import unittest

import dds_peers
import idl_layout

AGENT, CHECKER, IDL_DIR = sys.argv[1:4]
PORT = 30000 + (os.getpid() % 3000) * 8   # the agent's port; the client is on PORT + 6, as the image is


def crc16(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def escape(data):
    out = bytearray()
    for b in data:
        out += bytes([0x7D, b ^ 0x20]) if b in (0x7E, 0x7D) else bytes([b])
    return bytes(out)


def frame(payload):
    return b"\x7e" + escape(bytes([1, 0]) + struct.pack("<H", len(payload)) + payload + struct.pack("<H", crc16(payload)))


def pad(b, n):
    return b + b"\0" * (-len(b) % n)


def cdr_string(b, s):
    b = pad(b, 4)
    return b + struct.pack("<I", len(s) + 1) + s.encode() + b"\0"


def submessage(msg, sid, flags, payload):
    return pad(msg, 4) + struct.pack("<BBH", sid, flags, len(payload)) + payload


class ScriptedClient:
    """The client's side of the wire, as the note lays it down: session 0x81, key 1."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", PORT + 6))
        self.sock.settimeout(0.02)
        self.rx = bytearray()
        self.seq = {0x01: 0, 0x80: 0}
        self.next_in = 0            # the agent's reliable stream
        self.subs = []              # (stream, id, payload) received
        self.request_id = 0

    def send(self, msg):
        self.sock.sendto(frame(msg), ("127.0.0.1", PORT))

    def message(self, stream, subs):
        seq = 0
        if stream:
            seq = self.seq[stream]
            self.seq[stream] = (seq + 1) & 0xFFFF
        msg = bytes([0x81 if stream or subs[0][0] not in (0, 2) else 0x80, stream]) + struct.pack("<H", seq)
        for sid, flags, payload in subs:
            msg = submessage(msg, sid, flags, payload)
        self.send(msg)

    def request(self):
        self.request_id += 1
        return self.request_id

    def poll(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                continue
            self.rx += data
            self._frames()

    def _frames(self):
        while True:
            start = self.rx.find(b"\x7e")
            nxt = self.rx.find(b"\x7e", start + 1)
            if start < 0 or nxt < 0:
                # the last frame is complete when its length says so
                if start >= 0 and self._one(bytes(self.rx[start + 1:])):
                    self.rx = bytearray()
                return
            self._one(bytes(self.rx[start + 1:nxt]))
            self.rx = self.rx[nxt:]

    def _one(self, raw):
        data, i = bytearray(), 0
        while i < len(raw):
            if raw[i] == 0x7D and i + 1 < len(raw):
                data.append(raw[i + 1] ^ 0x20)
                i += 2
            else:
                data.append(raw[i])
                i += 1
        if len(data) < 6:
            return False
        n = struct.unpack_from("<H", data, 2)[0]
        if len(data) < 6 + n:
            return False
        payload = bytes(data[4:4 + n])
        if data[0] != 0 or data[1] != 1 or struct.unpack_from("<H", data, 4 + n)[0] != crc16(payload):
            return True
        self._message(payload)
        return True

    def _message(self, msg):
        stream, seq = msg[1], struct.unpack_from("<H", msg, 2)[0]
        pos = 4
        subs = []
        while pos + 4 <= len(msg):
            sid, flags, n = struct.unpack_from("<BBH", msg, pos)
            subs.append((stream, sid, msg[pos + 4:pos + 4 + n]))
            pos = (pos + 4 + n + 3) & ~3
        if stream == 0x80:
            if seq != self.next_in:
                return   # in order only: the agent sends again what is not acknowledged
            self.next_in = (seq + 1) & 0xFFFF
            self.message(0, [(10, 1, struct.pack("<HHB", self.next_in, 0, 0x80))])
        for s in subs:
            if s[1] == 11:   # HEARTBEAT: acknowledge what came
                self.message(0, [(10, 1, struct.pack("<HHB", self.next_in, 0, 0x80))])
            self.subs.append(s)

    def wait(self, pred, seconds=10):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            for s in self.subs:
                if pred(s):
                    return s
            self.poll(0.02)
        return None

    def status(self, request_id, seconds=10):
        s = self.wait(lambda s: s[1] == 5 and struct.unpack_from(">H", s[2], 0)[0] == request_id, seconds)
        return None if s is None else s[2][4]

    def create(self, object_id, variant):
        rid = self.request()
        self.message(0x80, [(1, 0x05, struct.pack(">HH", rid, object_id) + variant)])
        return self.status(rid)


CREATE_CLIENT = (b"\x80\x00\x00\x00" + struct.pack("<BBH", 0, 1, 16)
                 + b"XRCE\x01\x00\x0f\x0f\x00\x00\x00\x01\x81\x00\x00\x02")


def binary(kind, inner, parent):
    return pad(bytes([kind, 3]), 4) + struct.pack("<I", len(inner)) + inner + struct.pack(">H", parent)


def endpoint(topic, flags):
    return cdr_string(b"", topic) + bytes([1, flags, 0])


class AgentBridgeTest(unittest.TestCase):
    def setUp(self):
        self.agent = dds_peers.Agent(AGENT, PORT)
        self.checker = dds_peers.Checker(CHECKER)
        self.client = ScriptedClient()

    def tearDown(self):
        self.report = self.agent.stop()
        self.checker.stop()
        self.client.sock.close()

    def connect(self):
        good = CREATE_CLIENT
        for _ in range(50):   # the agent may still be starting
            self.client.send(good)
            if self.client.wait(lambda s: s[1] == 4, 0.2):
                break
        agent = self.client.wait(lambda s: s[1] == 4, 1)
        self.assertIsNotNone(agent, "STATUS_AGENT")
        self.assertEqual(agent[2][0], 0)
        self.assertEqual(agent[2][2:6], b"XRCE")
        xml = "<dds><participant><rtps><name>/kav_micro_xrce_dds</name></rtps></participant></dds>"
        participant = pad(bytes([1, 2]), 4)
        participant = pad(cdr_string(participant, xml), 2) + struct.pack("<h", dds_peers.DOMAIN)
        self.assertEqual(self.client.create(0x0011, participant), 0, "participant")

    def test_samples_cross_both_ways_with_their_values(self):
        self.connect()
        odometry = idl_layout.fields(IDL_DIR, "VehicleOdometry")
        setpoint = idl_layout.fields(IDL_DIR, "TrajectorySetpoint")
        for oid, variant in [
                (0x0012, binary(2, cdr_string(cdr_string(b"", "rt/fmu/out/vehicle_odometry"), "kav_msgs::msg::dds_::VehicleOdometry_"), 0x0011)),
                (0x0013, binary(3, b"\0\0", 0x0011)),
                (0x0015, binary(5, endpoint("rt/fmu/out/vehicle_odometry", 0x02), 0x0013)),
                (0x0024, binary(4, b"\0\0", 0x0011)),
                (0x0022, binary(2, cdr_string(cdr_string(b"", "rt/fmu/in/trajectory_setpoint"), "kav_msgs::msg::dds_::TrajectorySetpoint_"), 0x0011)),
                (0x0026, binary(6, endpoint("rt/fmu/in/trajectory_setpoint", 0x00), 0x0024))]:
            self.assertEqual(self.client.create(oid, variant), 0, hex(oid))
        rid = self.client.request()
        read = struct.pack(">HH", rid, 0x0026) + bytes([0x01, 0, 0, 1]) + struct.pack("<HHHH", 0xFFFF, 0, 0, 0)
        self.client.message(0x80, [(8, 1, read)])
        self.assertEqual(self.client.status(rid), 0, "READ_DATA")

        self.assertEqual(self.checker.endpoint("reader", "odo", "rt/fmu/out/vehicle_odometry",
                                               "kav_msgs::msg::dds_::VehicleOdometry_"), "ok odo")
        self.assertEqual(self.checker.endpoint("writer", "traj", "rt/fmu/in/trajectory_setpoint",
                                               "kav_msgs::msg::dds_::TrajectorySetpoint_"), "ok traj")
        self.assertTrue(self.checker.wait_matched("odo"), "the checker's reader meets the agent's writer")
        self.assertTrue(self.checker.wait_matched("traj"), "the checker's writer meets the agent's reader")

        # the client's sample, with values of every kind, until the reader has one
        formats = [fmt for _, fmt, count in odometry for _ in range(count)]
        values = [True if fmt == "?" else i + 1.25 if fmt in "fd" else i + 1 for i, fmt in enumerate(formats)]
        values[0] = 1234567890123
        sample = idl_layout.pack(odometry, values)
        for seq in range(100):
            self.client.message(0x01, [(7, 1, struct.pack(">HH", 0, 0x0015) + sample)])
            self.client.poll(0.05)
            if self.checker.taken("odo"):
                break
        got = self.checker.taken("odo")
        self.assertTrue(got, "the Cyclone reader takes the client's WRITE_DATA")
        self.assertEqual([float(v) for v in got[0][1]], [float(v) for v in values])

        # a Cyclone sample reaches the client as DATA of the READ_DATA's request, its bytes the CDR
        sent = [987654321, 1.5, -2.5, 3.25, 0.5, 0.25, -0.125, 1, 2, 3, 4, 5, 6, 0.75, -0.5]
        data = None
        for _ in range(100):
            self.checker.command("write traj " + " ".join(repr(v) for v in sent), answer=False)
            data = self.client.wait(lambda s: s[1] == 9, 0.05)
            if data:
                break
        self.assertIsNotNone(data, "DATA for the client's reader")
        self.assertEqual(data[0], 0x01, "on the best-effort stream the READ_DATA named")
        self.assertEqual(struct.unpack_from(">HH", data[2], 0), (rid, 0x0026))
        values, end = idl_layout.unpack(setpoint, data[2][4:])
        self.assertEqual(end, len(data[2]) - 4)
        self.assertEqual(values, sent)

    def test_a_request_reaches_the_replier_with_its_identity_and_the_reply_returns(self):
        self.connect()
        command = idl_layout.fields(IDL_DIR, "VehicleCommand")
        ack = idl_layout.fields(IDL_DIR, "VehicleCommandAck")
        replier = cdr_string(b"", "fmu/vehicle_command")
        replier = cdr_string(replier, "kav_msgs::srv::dds_::VehicleCommand_Request_")
        replier = cdr_string(replier, "kav_msgs::srv::dds_::VehicleCommand_Response_") + b"\0\0"
        self.assertEqual(self.client.create(0x8008, binary(8, replier, 0x0011)), 0, "replier")
        rid = self.client.request()
        read = struct.pack(">HH", rid, 0x8008) + bytes([0x80, 0, 0, 1]) + struct.pack("<HHHH", 0xFFFF, 0, 0, 0)
        self.client.message(0x80, [(8, 1, read)])
        self.assertEqual(self.client.status(rid), 0, "READ_DATA")

        self.assertEqual(self.checker.endpoint("writer", "rq", "rq/fmu/vehicle_commandRequest",
                                               "kav_msgs::srv::dds_::VehicleCommand_Request_", True), "ok rq")
        self.assertEqual(self.checker.endpoint("reader", "rr", "rr/fmu/vehicle_commandReply",
                                               "kav_msgs::srv::dds_::VehicleCommand_Response_", True), "ok rr")
        self.assertTrue(self.checker.wait_matched("rq"))
        self.assertTrue(self.checker.wait_matched("rr"))

        arm = [0, 1.0, 0, 0, 0, 0.0, 0.0, 0, 400, 1, 1, 1, 1001, 0, 1]
        self.checker.command("write rq " + " ".join(str(v) for v in arm), answer=False)
        request = self.client.wait(lambda s: s[1] == 9, 10)
        self.assertIsNotNone(request, "the request as DATA")
        self.assertEqual(request[0], 0x80, "on the reliable stream")
        identity, body = request[2][4:28], request[2][28:]
        values, end = idl_layout.unpack(command, body)
        self.assertEqual(end, len(body))
        self.assertEqual(values, arm)
        self.assertNotEqual(identity[:16], b"\0" * 16, "the writer's GUID")
        self.assertEqual(struct.unpack_from("<iI", identity, 16), (0, 1), "the first sample of the writer")

        reply = idl_layout.pack(ack, [5, 400, 0, 0, 0, 1, 1001, 1])
        self.client.message(0x80, [(7, 1, struct.pack(">HH", self.client.request(), 0x8008) + identity + reply)])
        end = time.monotonic() + 10
        while not self.checker.taken("rr") and time.monotonic() < end:
            self.client.poll(0.05)
        got = self.checker.taken("rr")
        self.assertTrue(got, "the reply reaches the Cyclone reader")
        self.assertEqual([int(v) for v in got[0][1]], [5, 400, 0, 0, 0, 1, 1001, 1])

    def test_garbage_is_dropped_and_counted(self):
        self.connect()
        # a frame cut by the next, a bad CRC, a frame for another address, noise; a short CREATE, an
        # unknown submessage, data for an unknown writer
        self.client.sock.sendto(b"\x7e\x01\x00\x40\x00" + b"\x55" * 20, ("127.0.0.1", PORT))
        bad = bytearray(frame(CREATE_CLIENT))
        bad[-1] ^= 0x55
        self.client.sock.sendto(bytes(bad), ("127.0.0.1", PORT))
        self.client.sock.sendto(b"\x7e\x07\x00" + frame(CREATE_CLIENT)[3:], ("127.0.0.1", PORT))
        self.client.sock.sendto(os.urandom(300), ("127.0.0.1", PORT))
        self.client.message(0x80, [(1, 0x05, b"\x00\x09\x01")])
        self.client.message(0x01, [(0x33, 1, b"\x01\x02\x03\x04")])
        self.client.message(0x01, [(7, 1, struct.pack(">HH", 0, 0x0995) + b"\x01")])
        # still answering
        self.assertEqual(self.client.create(0x0033, binary(3, b"\0\0", 0x0011)), 0)
        time.sleep(0.2)
        report = self.agent.stop()
        frames = int(report.split("frames ")[1].split(",")[0])
        malformed = int(report.split("malformed ")[1].split(",")[0])
        unknown = int(report.split("unknown ids ")[1].split(",")[0])
        self.assertGreaterEqual(frames, 3, report)
        self.assertGreaterEqual(malformed, 1, report)
        self.assertGreaterEqual(unknown, 2, report)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
