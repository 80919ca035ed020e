#!/usr/bin/env python3
"""The magnetic table generator evaluates the model correctly and the committed tables are its output."""
import pathlib
import re
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import generate_magnetic_tables as gen  # noqa: E402

WMM_DIR = pathlib.Path(gen.__file__).resolve().parent / "wmm"

# Published WMM2025 test values: year, height km, lat, lon, X, Y, Z (nT).
WMM2025_TEST_VALUES = [
    (2025.0, 28, 89, -121, -255.388723, -1482.460628, 56194.288771),
    (2025.0, 51, -33, 109, 21737.778822, -2090.274098, -52710.003920),
    (2025.0, 3, -50, -103, 19526.532799, 10362.990980, -31437.562789),
    (2025.0, 18, 0, 21, 29274.811882, 659.800118, -14316.722540),
    (2025.5, 63, 26, 81, 34802.613433, 308.431881, 30332.056989),
]

# A table set sampled from WMM2020 at 2024.41: (row, column, declination, inclination, strength counts).
WMM2020_TABLE_CELLS = [
    (9, 18, -724, -11228, 15645),   # lat 0, lon 0
    (14, 19, 719, 24404, 24073),    # lat 50, lon 10
    (13, 8, 876, 24746, None),      # lat 40, lon -100
    (18, 18, None, 32694, None),    # lat 90, lon 0
    (0, 18, -5755, None, None),     # lat -90, lon 0
]
WMM2020_SCALES = (0.005451435, 0.002698927, 2.0418348)


class FieldTest(unittest.TestCase):
    def test_published_test_values(self):
        model = gen.read_cof(WMM_DIR / "wmm2025.cof")
        for year, height, lat, lon, *expected in WMM2025_TEST_VALUES:
            got = gen.field(model, year, lat, lon, height)
            for g, e in zip(got, expected):
                self.assertAlmostEqual(g, e, delta=0.01, msg=(year, lat, lon))


class TablesTest(unittest.TestCase):
    def test_grid_layout_and_scaling(self):
        model = gen.read_cof(WMM_DIR / "wmm2020.cof")
        quantised = [gen.quantise(g) for g in gen.grids(model, 2024.41)]
        for (scale, counts), published in zip(quantised, WMM2020_SCALES):
            self.assertAlmostEqual(scale / published, 1.0, delta=5e-6)
            self.assertEqual(max(abs(v) for row in counts for v in row), gen.INT16_MAX)
            self.assertEqual(len(counts), 19)
            self.assertTrue(all(len(row) == 37 for row in counts))
        for row, col, *cells in WMM2020_TABLE_CELLS:
            for (_, counts), expected in zip(quantised, cells):
                if expected is not None:
                    self.assertEqual(counts[row][col], expected, msg=(row, col))

    def test_committed_header_is_generator_output(self):
        header = gen.DEFAULT_OUTPUT.read_text()
        epoch = float(re.search(r"sampled at epoch ([0-9.]+)", header).group(1))
        self.assertEqual(gen.generate(gen.DEFAULT_COF, epoch), header)


if __name__ == "__main__":
    unittest.main()
