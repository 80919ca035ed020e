#!/usr/bin/env python3
"""tools/mutate.py on a fixture tree: a library with its test, and an unrelated test."""
import fcntl
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

MUTATE = pathlib.Path(__file__).resolve().parent / "mutate.py"

FIXTURE = {
    "CMakeLists.txt": """cmake_minimum_required(VERSION 3.16)
project(fixture CXX)
enable_testing()
add_library(adder STATIC adder.cpp)
add_executable(adder_test adder_test.cpp)
target_link_libraries(adder_test adder)
add_test(NAME adds COMMAND adder_test)
add_executable(other_test other_test.cpp)
add_test(NAME other COMMAND other_test)
""",
    "adder.h": "int add(int a, int b);\n",
    "adder.cpp": '#include "adder.h"\n\n// the sum\nint add(int a, int b)\n{\n\treturn a + b;\n}\n',
    "adder_test.cpp": '#include "adder.h"\n\nint main()\n{\n\treturn add(2, 3) == 5 ? 0 : 1;\n}\n',
    "other_test.cpp": "int main()\n{\n\treturn 0;\n}\n",
    "notes.txt": "built into nothing\n",
}


class MutateTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="mutate_test_")
        cls.tree = pathlib.Path(cls.tmp.name) / "tree"
        cls.tree.mkdir()
        for name, text in FIXTURE.items():
            (cls.tree / name).write_text(text)
        subprocess.run(["git", "init", "-q", str(cls.tree)], check=True)
        build = cls.tree / "build"
        subprocess.run(["cmake", "-S", str(cls.tree), "-B", str(build), "-G", "Ninja"], check=True,
                       capture_output=True)
        subprocess.run(["cmake", "--build", str(build)], check=True, capture_output=True)
        (cls.tree / ".gitignore").write_text("build/\n")
        cls.before = cls.snapshot()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    @classmethod
    def snapshot(cls):
        return {p: p.read_bytes() for p in cls.tree.rglob("*") if p.is_file() and ".git" not in p.parts}

    def mutate(self, *args):
        scratch = pathlib.Path(self.tmp.name) / "scratch"
        proc = subprocess.run([sys.executable, str(MUTATE), *args, "--build", str(self.tree / "build"),
                               "--scratch", str(scratch), "--cmake-args", "", "-j", "2"],
                              cwd=self.tree, capture_output=True, text=True)
        self.assertEqual(self.snapshot(), self.before, "the real tree and its build were left as they were")
        return proc

    def test_a_broken_sum_is_caught_by_the_owning_test_only(self):
        proc = self.mutate(str(self.tree / "adder.cpp"), "--match", "a + b", "--replace", "a - b")
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.assertIn("tests: 1 of adder_test", proc.stdout)
        self.assertIn("caught by 1 test(s):\n  adds", proc.stdout)

    def test_a_changed_comment_is_not_caught(self):
        proc = self.mutate(str(self.tree / "adder.cpp"), "--line", "3", "--replace", "// the difference")
        self.assertEqual(proc.returncode, 1, proc.stdout + proc.stderr)
        self.assertIn("not caught", proc.stdout)

    def test_a_header_reaches_the_tests_that_include_it(self):
        proc = self.mutate(str(self.tree / "adder.h"), "--line", "1", "--replace", "int add(int a, int b, int c);")
        self.assertEqual(proc.returncode, 2, proc.stdout + proc.stderr)
        self.assertIn("does not build", proc.stdout)

    def test_a_missing_line_or_an_unowned_file_is_refused(self):
        self.assertEqual(self.mutate(str(self.tree / "adder.cpp"), "--match", "a * b", "--replace", "x").returncode, 3)
        self.assertEqual(self.mutate(str(self.tree / "notes.txt"), "--line", "1", "--replace", "x").returncode, 3)

    def test_one_run_at_a_time_on_a_scratch_copy(self):
        scratch = pathlib.Path(self.tmp.name) / "scratch"
        scratch.mkdir(exist_ok=True)
        with open(scratch / ".mutate.lock", "w") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            proc = self.mutate(str(self.tree / "adder.cpp"), "--match", "a + b", "--replace", "a - b")
        self.assertEqual(proc.returncode, 3)
        self.assertIn("another run uses", proc.stderr)

    def test_the_scratch_copy_mirrors_the_tree_after_a_run(self):
        self.mutate(str(self.tree / "adder.cpp"), "--match", "a + b", "--replace", "a * b")
        scratch = pathlib.Path(self.tmp.name) / "scratch"
        self.assertEqual((scratch / "adder.cpp").read_text(), FIXTURE["adder.cpp"])


if __name__ == "__main__":
    os.environ.pop("MAKEFLAGS", None)
    unittest.main()
