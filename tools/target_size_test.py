#!/usr/bin/env python3
"""The size report counts once what a link keeps once (an inline function and a string literal
that two files share), sorts static RAM into .data and .bss, and fails over the budget."""
import contextlib
import io
import pathlib
import subprocess
import sys
import tempfile
import unittest
import unittest.mock

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import target_check  # noqa: E402
import target_size  # noqa: E402

SHARED = "inline __attribute__((noinline)) int shared(int x) { return x * 3 + 1; }\n"
A = ("int da[10] = {1};\n"             # 40 B of .data
     "char ba[100];\n"                 # 100 B of .bss
     "const char *sa() { return \"a string both files have\"; }\n"
     "int fa(int x) { ba[x] = 1; return shared(x) + da[x]; }\n")
B = ("int db[5] = {1};\n"              # 20 B of .data
     "const char *sb() { return \"a string both files have\"; }\n"
     "int fb(int x) { return shared(x) + db[x]; }\n")


def compile_to(obj_dir, rel, text):
    obj = obj_dir / rel
    obj.parent.mkdir(parents=True, exist_ok=True)
    src = obj_dir.parent / (pathlib.Path(rel).stem + ".cpp")
    src.write_text(text)
    subprocess.run(["arm-none-eabi-g++"] + target_check.TARGET_FLAGS + target_check.CXX_FLAGS +
                   ["-c", str(src), "-o", str(obj)], check=True)


class TargetSizeTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.base = pathlib.Path(self.tmp.name)

    def totals(self, name, files):
        obj_dir = self.base / name / "obj"
        for rel, text in files:
            compile_to(obj_dir, rel, text)
        rows = target_size.measure(obj_dir).values()
        return [sum(r[i] for r in rows) for i in range(3)], obj_dir

    def test_shared_inline_code_and_strings_count_once(self):
        (text, data, bss), _ = self.totals("two", [("src/modules/m/a.o", SHARED + A), ("src/lib/l/b.o", SHARED + B)])
        (one_text, _, _), _ = self.totals("one", [("src/lib/l/ab.o", SHARED + A + B)])
        self.assertEqual(text, one_text)   # one file with both has one copy of each
        self.assertEqual((data, bss), (60, 100))

    def test_over_the_budget_fails(self):
        _, obj_dir = self.totals("budget", [("src/lib/l/a.o", SHARED + A)])
        with contextlib.redirect_stdout(io.StringIO()):
            self.assertEqual(target_size.main([str(obj_dir)]), 0)
            for budget in ("FLASH_BUDGET", "RAM_BUDGET"):
                with self.subTest(budget=budget), unittest.mock.patch.object(target_size, budget, 10):
                    self.assertEqual(target_size.main([str(obj_dir)]), 1)


if __name__ == "__main__":
    unittest.main()
