#!/usr/bin/env python3
"""Tests of the event metadata generator."""
import json
import lzma
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import gen_events  # noqa: E402

EVENTS = ('# sensors\n'
          'sensor_failover | uint8_t sensor_type, uint8_t index, uint16_t reason | {1} sensor #{2} failure: {3}'
          ' | Land immediately and check the system.\n'
          '\n'
          'commander_arm_denied_resolve_failures | | Arming denied: Resolve system health failures first\n')


class GeneratorTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = pathlib.Path(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def run_gen(self, *texts):
        for i, text in enumerate(texts):
            d = self.root / 'src' / f'mod{i}'
            d.mkdir(parents=True, exist_ok=True)
            (d / f'mod{i}.events').write_text(text)
        out = self.root / 'extras' / 'all_events.json.xz'
        rc = gen_events.main(['--scan', str(self.root / 'src'), '--metadata', str(out)])
        return rc, (json.loads(lzma.decompress(out.read_bytes())) if rc == 0 else None)

    def test_ids_are_the_component_and_the_name_hash(self):
        # ids the firmware's events are known by
        self.assertEqual(gen_events.event_id('commander_arm_denied_resolve_failures'), 16910493)
        self.assertEqual(gen_events.event_id('sensor_failover'), 0x01c4bf6a)
        self.assertEqual(gen_events.event_id('vehicle_imu_accel_clipping'), 0x01ebd965)
        self.assertEqual(gen_events.sub_id('sensor_failover_mag'), 0x51f706)

    def test_metadata_lists_every_event_under_its_sub_id(self):
        rc, meta = self.run_gen(EVENTS)
        self.assertEqual(rc, 0)
        self.assertEqual(meta['version'], 2)
        comp = meta['components']['1']
        self.assertEqual(comp['namespace'], 'kav')
        events = comp['event_groups']['default']['events']
        self.assertEqual(events[str(133277)], {'name': 'commander_arm_denied_resolve_failures',
                                               'message': 'Arming denied: Resolve system health failures first'})
        failover = events[str(0xc4bf6a)]
        self.assertEqual(failover['message'], '{1} sensor #{2} failure: {3}')
        self.assertEqual(failover['description'], 'Land immediately and check the system.')
        self.assertEqual(failover['arguments'], [{'type': 'uint8_t', 'name': 'sensor_type'},
                                                 {'type': 'uint8_t', 'name': 'index'},
                                                 {'type': 'uint16_t', 'name': 'reason'}])

    def test_no_event_files_give_an_empty_list(self):
        rc, meta = self.run_gen()
        self.assertEqual(rc, 0)
        self.assertEqual(meta['components']['1']['event_groups']['default']['events'], {})

    def test_rejected_definitions(self):
        cases = [
            ('missing message', 'bad_event | uint8_t a\n'),
            ('upper-case name', 'Bad_Event | | text\n'),
            ('unknown type', 'ev | double x | {1}\n'),
            ('more than 25 bytes', 'ev | uint64_t a, uint64_t b, uint64_t c, uint16_t d | text\n'),
            ('placeholder without argument', 'ev | uint8_t a | {1} and {2}\n'),
            ('description placeholder', 'ev | | text | see {1}\n'),
        ]
        for what, text in cases:
            with self.subTest(what):
                rc, _ = self.run_gen(text)
                self.assertEqual(rc, 1)

    def test_a_name_defined_twice_fails(self):
        rc, _ = self.run_gen('ev_one | | one\n', 'ev_one | | again\n')
        self.assertEqual(rc, 1)

    def test_two_names_with_one_id_fail(self):
        self.assertEqual(gen_events.sub_id('ev_1528'), gen_events.sub_id('ev_25542'))
        rc, _ = self.run_gen('ev_1528 | | one\n', 'ev_25542 | | two\n')
        self.assertEqual(rc, 1)

    def test_twenty_five_bytes_fit(self):
        rc, _ = self.run_gen('ev | uint64_t a, uint64_t b, uint64_t c, uint8_t d | {4:.0}\n')
        self.assertEqual(rc, 0)


if __name__ == '__main__':
    unittest.main()
