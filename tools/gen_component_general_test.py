#!/usr/bin/env python3
"""Tests of the general component metadata generator."""
import json
import lzma
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import gen_component_general  # noqa: E402


def reference_crc(data):
    # bit by bit, as the vehicle's file transfer server sums a file
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xEDB88320 if crc & 1 else crc >> 1
    return crc


class GeneratorTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = pathlib.Path(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def test_lists_both_files_with_the_checksum_of_their_bytes(self):
        params = self.root / 'parameters.json.xz'
        events = self.root / 'all_events.json.xz'
        params.write_bytes(lzma.compress(b'{"version":1,"parameters":[]}', format=lzma.FORMAT_XZ))
        events.write_bytes(bytes(range(256)) * 3)
        out = self.root / 'extras' / 'component_general.json.xz'
        rc = gen_component_general.main(['--parameters', f'{params}=etc/extras/parameters.json.xz',
                                         '--events', f'{events}=etc/extras/all_events.json.xz',
                                         '--output', str(out)])
        self.assertEqual(rc, 0)
        doc = json.loads(lzma.decompress(out.read_bytes()))
        self.assertEqual(doc['version'], 1)
        self.assertEqual(doc['metadataTypes'], [
            {'type': 1, 'uri': 'mftp://etc/extras/parameters.json.xz', 'fileCrc': reference_crc(params.read_bytes())},
            {'type': 4, 'uri': 'mftp://etc/extras/all_events.json.xz', 'fileCrc': reference_crc(events.read_bytes())},
        ])

    def test_checksum_of_known_bytes(self):
        self.assertEqual(gen_component_general.file_crc(b''), 0)
        self.assertEqual(gen_component_general.file_crc(b'123456789'), reference_crc(b'123456789'))
        self.assertNotEqual(gen_component_general.file_crc(b'123456789'), 0xCBF43926)   # not zlib's

    def test_missing_file_or_bad_path_fails(self):
        out = self.root / 'component_general.json.xz'
        rc = gen_component_general.main(['--parameters', f'{self.root / "none"}=etc/extras/p',
                                         '--events', f'{self.root / "none"}=etc/extras/e', '--output', str(out)])
        self.assertEqual(rc, 1)
        self.assertFalse(out.exists())
        with self.assertRaises(SystemExit):
            gen_component_general.main(['--parameters', '/p=/etc/extras/p', '--events', '/e=etc/e',
                                        '--output', str(out)])


if __name__ == '__main__':
    unittest.main()
