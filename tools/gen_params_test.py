#!/usr/bin/env python3
"""Tests of the parameter table generator."""
import json
import lzma
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import gen_params  # noqa: E402

MASTER = 'A_FIRST INT32\nB_GAIN FLOAT\nC_MODE INT32\n'
DEFS = ('group Test\n'
        'A_FIRST INT32 3 min=0 max=5 reboot\n'
        'B_GAIN  FLOAT 0.2 unit=m/s volatile -- gain of the loop\n'
        'C_MODE  INT32 -1\n')


class GeneratorTest(unittest.TestCase):
    def run_gen(self, defs, master=MASTER, extra_files=()):
        tmp = pathlib.Path(self.tmp.name)
        (tmp / 'master.txt').write_text(master)
        src = tmp / 'src' / 'mod'
        src.mkdir(parents=True, exist_ok=True)
        (src / 'mod_params.def').write_text(defs)
        for i, text in enumerate(extra_files):
            (src / f'extra{i}.def').write_text(text)
        out = tmp / 'out'
        out.mkdir(exist_ok=True)
        rc = gen_params.main(['--master', str(tmp / 'master.txt'), '--scan', str(tmp / 'src'),
                              '--header', str(out / 't.hpp'), '--source', str(out / 't.cpp'),
                              '--metadata', str(out / 'parameters.json.xz')])
        return rc, out

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.tmp.cleanup()

    def test_generates_table_in_master_order(self):
        rc, out = self.run_gen(DEFS)
        self.assertEqual(rc, 0)
        src = (out / 't.cpp').read_text()
        self.assertLess(src.index('"A_FIRST", int32_t(3)'), src.index('"B_GAIN", 0.2f'))
        self.assertLess(src.index('"B_GAIN"'), src.index('"C_MODE", int32_t(-1)'))
        self.assertIn('1, // B_GAIN', src)
        hdr = (out / 't.hpp').read_text()
        self.assertIn('param_count = 3;', hdr)
        self.assertIn('C_MODE = 2,', hdr)

    def test_metadata(self):
        rc, out = self.run_gen(DEFS)
        self.assertEqual(rc, 0)
        meta = json.loads(lzma.decompress((out / 'parameters.json.xz').read_bytes()))
        self.assertEqual(meta['version'], 1)
        by_name = {p['name']: p for p in meta['parameters']}
        self.assertEqual(by_name['A_FIRST'], {'name': 'A_FIRST', 'type': 'Int32', 'default': 3, 'group': 'Test',
                                              'category': 'Standard', 'shortDesc': '', 'min': 0, 'max': 5,
                                              'rebootRequired': True})
        self.assertEqual(by_name['B_GAIN']['default'], 0.2)
        self.assertEqual(by_name['B_GAIN']['type'], 'Float')
        self.assertTrue(by_name['B_GAIN']['volatile'])
        self.assertEqual(by_name['B_GAIN']['shortDesc'], 'gain of the loop')
        self.assertEqual(by_name['B_GAIN']['units'], 'm/s')

    def assert_refused(self, defs, message, master=MASTER, extra_files=()):
        rc, _ = self.run_gen(defs, master, extra_files)
        self.assertEqual(rc, 1)
        with self.assertRaises(gen_params.DefinitionError) as ctx:
            records = []
            tmp = pathlib.Path(self.tmp.name)
            for path in gen_params.find_definitions([tmp / 'src']):
                records += gen_params.parse_definitions(path)
            gen_params.assemble(gen_params.read_master(tmp / 'master.txt'), records)
        self.assertIn(message, str(ctx.exception))

    def test_refuses_missing_name(self):
        self.assert_refused(DEFS.replace('C_MODE  INT32 -1\n', ''), 'missing parameter C_MODE')

    def test_refuses_extra_name(self):
        self.assert_refused(DEFS + 'D_EXTRA INT32 0\n', 'extra parameter D_EXTRA')

    def test_refuses_duplicate_name(self):
        self.assert_refused(DEFS, 'duplicate parameter C_MODE', extra_files=['group X\nC_MODE INT32 0\n'])

    def test_refuses_mistyped_name(self):
        self.assert_refused(DEFS.replace('C_MODE  INT32 -1', 'C_MODE  FLOAT -1'), 'C_MODE is FLOAT')

    def test_refuses_bad_lines(self):
        for line, message in [('E_BAD INT32 1.5', 'invalid INT32 value'),
                              ('E_BAD FLOAT nan', 'invalid FLOAT value'),
                              ('E_BAD DOUBLE 1', 'type must be INT32 or FLOAT'),
                              ('E_NAME_TOO_LONG_X INT32 1', 'invalid parameter name'),
                              ('E_BAD INT32 1 colour=red', 'unknown field'),
                              ('E_BAD INT32 3000000000', 'invalid INT32 value')]:
            with self.subTest(line=line), self.assertRaises(gen_params.DefinitionError) as ctx:
                gen_params.parse_definitions('x.def', 'group G\n' + line + '\n')
            self.assertIn(message, str(ctx.exception))

    def test_master_must_be_sorted(self):
        tmp = pathlib.Path(self.tmp.name) / 'm.txt'
        tmp.write_text('B INT32\nA INT32\n')
        with self.assertRaises(gen_params.DefinitionError):
            gen_params.read_master(tmp)

    def test_tree_definitions_match_master(self):
        root = pathlib.Path(__file__).resolve().parent.parent
        records = []
        for path in gen_params.find_definitions([root / 'src']):
            records += gen_params.parse_definitions(path)
        table = gen_params.assemble(gen_params.read_master(root / 'tools' / 'parameters_master.txt'), records)
        self.assertEqual(len(table), 1835)
        self.assertEqual(sum(r['type'] == 'INT32' for r in table), 869)
        self.assertEqual(sum(r['volatile'] for r in table), 101)


if __name__ == '__main__':
    unittest.main()
