#!/usr/bin/env python3
"""The CAN node's servers in the booted image with a simulated node that asks for its id and can be
updated: the id it gets is kept in uavcan.db across a reboot, an image for its board on the card is
taken over into ufw/ and recorded in FW.db, and the node is updated once, checking the image's CRC,
then restarts with the new version and is offered nothing more."""
import os
import re
import stat
import struct
import subprocess
import sys
import tempfile
import unittest

IMAGE = None
SIGNATURE = 0x06916864F1E4A240
UID = "557064617461626c6500102504010001"   # the simulated node's unique id


def run_image(root, stdin, timeout=120):
    # no umask: the modes on the card are the image's own
    return subprocess.run([IMAGE, "--root", root, "--pace", "0", "--airframe", "4001", "--can-node", "updatable"],
                          input=stdin, capture_output=True, text=True, timeout=timeout, preexec_fn=lambda: os.umask(0))


def crc64we(data):
    crc = 0xFFFFFFFFFFFFFFFF
    for b in data:
        crc ^= b << 56
        for _ in range(8):
            crc = ((crc << 1) ^ 0x42F0E1EBA9EA3693) & 0xFFFFFFFFFFFFFFFF if crc & (1 << 63) else (crc << 1) & 0xFFFFFFFFFFFFFFFF
    return crc ^ 0xFFFFFFFFFFFFFFFF


def firmware(size, at, board, major, minor, corrupt=False):
    """An image with its app descriptor at offset at; the CRC over the image with the CRC field zero."""
    img = bytearray((i * 13 + 5) & 0xFF for i in range(size))
    img[at:at + 40] = struct.pack("<QQIIBBH8s4x", SIGNATURE, 0, size, 0x1234, major, minor, board, b"\0" * 8)
    crc = crc64we(img) ^ (1 if corrupt else 0)
    img[at + 8:at + 16] = struct.pack("<Q", crc)
    return bytes(img), crc


class CanServersBootTest(unittest.TestCase):
    def test_a_node_gets_its_id_and_is_updated_from_the_card(self):
        with tempfile.TemporaryDirectory() as root:
            card = os.path.join(root, "sdcard")
            os.makedirs(card)
            image, crc = firmware(3000, 504, 1025, 5, 2)   # the descriptor across two 512-byte reads
            with open(os.path.join(card, "foo.bin"), "wb") as f:
                f.write(image)
            first = run_image(root, "usleep 30000000\nuavcan update\nusleep 3000000\nuavcan status\nreboot\n")
            out = first.stdout + first.stderr

            # the image moved into ufw/ under its board id, recorded in FW.db
            self.assertFalse(os.path.exists(os.path.join(card, "foo.bin")))
            with open(os.path.join(card, "ufw", "1025.bin"), "rb") as f:
                self.assertEqual(f.read(), image)
            with open(os.path.join(card, "ufw", "FW.db")) as f:
                self.assertEqual(f.read(), "1025.bin=foo.bin\n")
            for d in ("ufw", "uavcan.db"):
                self.assertEqual(stat.S_IMODE(os.stat(os.path.join(card, d)).st_mode), 0o755)
            for f in (os.path.join("ufw", "1025.bin"), os.path.join("ufw", "FW.db"), os.path.join("uavcan.db", UID),
                      os.path.join("uavcan.db", "trace.log")):
                self.assertEqual(stat.S_IMODE(os.stat(os.path.join(card, f)).st_mode), 0o644, f)

            # the node got the highest free id, kept in the store
            self.assertIn("sim_updatable_node: node id 125 from node 1\n", out)
            with open(os.path.join(card, "uavcan.db", UID)) as f:
                self.assertEqual(f.read(), "125")

            # offered once (not again when "uavcan update" asks every node anew); the image read, its CRC
            # checked, the node restarted as 5.2
            self.assertEqual(out.count("firmware update offered"), 1, out)
            self.assertIn("sim_updatable_node 125: firmware update offered by node 1: 1025.bin\n", out)
            self.assertIn("sim_updatable_node 125: image of 3000 bytes, CRC %016x good, restarting as 5.2\n" % crc, out)
            restarted = out.index("restarting as 5.2")
            self.assertIn("sim_updatable_node 125: GetNodeInfo answered as 1.0\n", out[:restarted])
            self.assertIn("sim_updatable_node 125: GetNodeInfo answered as 5.2\n", out[restarted:])
            self.assertRegex(out, r"\n\t +125 OK +OPERAT")
            self.assertIn("Reboot NOW.", out)

            # after the reboot the same node gets the same id from uavcan.db; the trace says so
            second = run_image(root, "usleep 4000000\nuavcan status\n")
            out2 = second.stdout + second.stderr
            self.assertIn("sim_updatable_node: node id 125 from node 1\n", out2)
            with open(os.path.join(card, "uavcan.db", "trace.log")) as f:
                events = [line.split("\t") for line in f.read().splitlines()]
            self.assertIn(["2", "125"], [e[1:] for e in events])
            self.assertNotIn(["3", "125"], [e[1:] for e in events])
            for e in events:
                self.assertRegex(e[0], r"^\d+\.\d{6}$")

    def test_a_damaged_image_is_neither_taken_over_nor_offered(self):
        with tempfile.TemporaryDirectory() as root:
            card = os.path.join(root, "sdcard")
            os.makedirs(os.path.join(card, "ufw"))
            bad, _ = firmware(2000, 512, 1025, 6, 0, corrupt=True)
            for name in ("bad.bin", os.path.join("ufw", "1025.bin")):
                with open(os.path.join(card, name), "wb") as f:
                    f.write(bad)
            p = run_image(root, "usleep 8000000\nuavcan status\n")
            out = p.stdout + p.stderr
            self.assertTrue(os.path.exists(os.path.join(card, "bad.bin")))
            self.assertFalse(os.path.exists(os.path.join(card, "ufw", "FW.db")))
            self.assertIn("sim_updatable_node: node id 125 from node 1\n", out)
            self.assertNotIn("firmware update offered", out)
            self.assertRegex(out, r"\n\t +125 OK +OPERAT")


if __name__ == "__main__":
    IMAGE = sys.argv.pop(1)
    unittest.main()
