#!/usr/bin/env python3
"""tools/gtest_shuffle.py on stand-in test programs: one that passes, one whose order matters."""
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

SHUFFLE = pathlib.Path(__file__).resolve().parent / "gtest_shuffle.py"

# A program that fails its case B.Second when the seed is even, as an order-dependent case would; it
# also checks that it runs with the shuffle flag in a folder and TMPDIR of its own.
ORDER_DEPENDENT = """#!/usr/bin/env python3
import os, sys
seed = int([a for a in sys.argv if a.startswith('--gtest_random_seed=')][0].split('=')[1])
assert '--gtest_shuffle' in sys.argv and os.getcwd() == os.environ['TMPDIR']
open('scratch', 'w').write('x')   # in its own folder: nothing left in the caller's
if seed % 2 == 0:
    print('[  FAILED  ] B.Second (3 ms)')
    sys.exit(1)
print('[  PASSED  ] 2 tests.')
"""
PASSING = "#!/usr/bin/env python3\nprint('[  PASSED  ] 1 test.')\n"
CRASHING = "#!/usr/bin/env python3\nimport sys\nprint('[ RUN      ] C.Crash')\nsys.exit(134)\n"


class GtestShuffleTest(unittest.TestCase):
    def run_programs(self, programs, *args):
        with tempfile.TemporaryDirectory() as d:
            paths = []
            for name, text in programs.items():
                p = pathlib.Path(d) / name
                p.write_text(text)
                p.chmod(0o755)
                paths.append(str(p))
            listing = pathlib.Path(d) / "programs.txt"
            listing.write_text("\n".join(paths) + "\n")
            proc = subprocess.run([sys.executable, str(SHUFFLE), "--programs", str(listing), *args],
                                  cwd=d, capture_output=True, text=True)
            self.assertFalse((pathlib.Path(d) / "scratch").exists())
            return proc

    def test_an_order_dependent_case_is_named_with_its_seeds(self):
        proc = self.run_programs({"a_test": PASSING, "b_test": ORDER_DEPENDENT}, "--seeds", "4")
        self.assertEqual(proc.returncode, 1, proc.stdout + proc.stderr)
        self.assertIn("FAIL b_test\n  seed 2: B.Second\n  seed 4: B.Second\n", proc.stdout)
        self.assertNotIn("a_test", proc.stdout)
        self.assertIn("1 of 2 binaries pass 4 shuffled run(s) each", proc.stdout)

    def test_passing_programs_and_one_seed_that_hides_it(self):
        proc = self.run_programs({"a_test": PASSING, "b_test": ORDER_DEPENDENT}, "--seeds", "1")
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)

    def test_a_crash_without_a_failed_line_is_reported(self):
        proc = self.run_programs({"c_test": CRASHING}, "--seeds", "1")
        self.assertEqual(proc.returncode, 1)
        self.assertIn("seed 1: exit status 134", proc.stdout)

    def test_exclude_leaves_a_program_out(self):
        proc = self.run_programs({"a_test": PASSING, "b_test": ORDER_DEPENDENT}, "--seeds", "2",
                                 "--exclude", "b_test")
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)


if __name__ == "__main__":
    os.environ.pop("GTEST_FILTER", None)
    unittest.main()
