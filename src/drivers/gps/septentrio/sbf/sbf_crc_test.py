#!/usr/bin/env python3
"""The simulated Septentrio receiver's SBF blocks, as the driver test captures them, checked with
Python's own CRC-16 (binascii.crc_hqx, the XMODEM variant): every block found carries a correct
CRC over ID to its end, and the stream holds the blocks the driver asks for."""
import binascii
import os
import struct
import subprocess
import sys
import tempfile
import unittest

TEST = None


class SbfCrcTest(unittest.TestCase):
    def test_blocks_of_the_simulated_receiver(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "sbf.bin")
            p = subprocess.run([TEST, "--gtest_filter=Septentrio.DetectsConfiguresAndPublishes"],
                               env=dict(os.environ, SBF_CAPTURE=path), capture_output=True, text=True, timeout=170)
            self.assertEqual(p.returncode, 0, p.stdout[-3000:])
            data = open(path, "rb").read()
        counts = {}
        i = 0
        while True:
            i = data.find(b"$@", i)
            if i < 0 or i + 8 > len(data):
                break
            crc, block_id, length = struct.unpack_from("<HHH", data, i + 2)
            self.assertTrue(14 <= length <= 314 and length % 4 == 0, (i, length))
            block = data[i:i + length]
            self.assertEqual(len(block), length)
            self.assertEqual(binascii.crc_hqx(block[4:], 0), crc, (i, block_id))
            counts[block_id & 0x1FFF] = counts.get(block_id & 0x1FFF, 0) + 1
            i += length
        for block_id in (4001, 4007, 4014, 4082, 4092, 4245, 5908, 5921, 5938, 5939):
            self.assertGreater(counts.get(block_id, 0), 0, block_id)
        self.assertGreater(counts[4007], 20)


if __name__ == "__main__":
    TEST = sys.argv.pop(1)
    unittest.main()
