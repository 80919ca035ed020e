#!/usr/bin/env python3
"""The size report counts once what a link keeps once (an inline function and a string literal
that two files share), keeps what the command entry points reach and drops the rest, sorts static
RAM into .data and .bss, and fails over the budget."""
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
        rows = target_size.measure(target_size.load(obj_dir)).values()
        return [sum(r[i] for r in rows) for i in range(3)], obj_dir

    def test_shared_inline_code_and_strings_count_once(self):
        (text, data, bss), _ = self.totals("two", [("src/modules/m/a.o", SHARED + A), ("src/lib/l/b.o", SHARED + B)])
        (one_text, _, _), _ = self.totals("one", [("src/lib/l/ab.o", SHARED + A + B)])
        self.assertEqual(text, one_text)   # one file with both has one copy of each
        self.assertEqual((data, bss), (60, 100))

    def kept_functions(self, name, files):
        obj_dir = self.base / name / "obj"
        for rel, text in files:
            compile_to(obj_dir, rel, text)
        objs = target_size.load(obj_dir)
        return {objs[n].secs[i][0].removeprefix(".text.") for n, i in target_size.kept_sections(objs)
                if objs[n].secs[i][0].startswith(".text.")}

    def test_only_what_an_entry_point_reaches_is_kept(self):
        cmd = ('struct Base { virtual int run(); virtual ~Base(); };\n'
               'struct Task : Base { int run() override; };\n'
               'int helper(int x);\n'
               'int Task::run() { return helper(2); }\n'
               'Task *make();\n'
               'extern "C" int cmd_main(int, char **) { return make()->run(); }\n'
               'int orphan(int x) { return helper(x) * 7; }\n')
        lib = ('struct Base { virtual int run(); virtual ~Base(); };\n'
               'struct Task : Base { int run() override; };\n'
               'Base::~Base() {}\n int Base::run() { return 0; }\n'
               'Task *make() { return new Task; }\n'
               '__attribute__((weak)) int helper(int x) { return x; }\n'
               'int unused_in_lib(int x) { return x + 5; }\n')
        strong = 'int helper(int x) { return x + 1; }\n'
        kept = self.kept_functions("gc", [("src/modules/m/cmd.o", cmd), ("src/lib/l/lib.o", lib),
                                          ("src/lib/l/strong.o", strong)])
        self.assertIn("cmd_main", kept)
        self.assertIn("_ZN4Task3runEv", kept)      # reached through the vtable made in make()
        self.assertIn("_Z4makev", kept)            # undefined in cmd.o, found in lib.o
        self.assertIn("_Z6helperi", kept)
        self.assertNotIn("_Z6orphani", kept)
        self.assertNotIn("_Z13unused_in_libi", kept)
        objs = target_size.load(self.base / "gc" / "obj")
        helper = [(objs[n].rel, objs[n].secs[i][0]) for n, i in target_size.kept_sections(objs)
                  if objs[n].secs[i][0] == ".text._Z6helperi"]
        self.assertEqual(helper, [("src/lib/l/strong.o", ".text._Z6helperi")])  # the strong one wins

    def test_over_the_budget_fails(self):
        _, obj_dir = self.totals("budget", [("src/lib/l/a.o", SHARED + A + 'extern "C" int a_main() { return fa(1); }\n')])
        with contextlib.redirect_stdout(io.StringIO()):
            self.assertEqual(target_size.main([str(obj_dir)]), 0)
            for budget in ("FLASH_BUDGET", "RAM_BUDGET"):
                with self.subTest(budget=budget), unittest.mock.patch.object(target_size, budget, 10):
                    self.assertEqual(target_size.main([str(obj_dir)]), 1)


if __name__ == "__main__":
    unittest.main()
