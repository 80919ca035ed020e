#!/usr/bin/env python3
"""The source-rule checker finds what it must and passes clean code."""
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import check_source_rules  # noqa: E402

CASES = [
    ("src/lib/a/a.cpp", "#include <pthread.h>\n", True),
    ("src/lib/a/a.cpp", "#include <sys/ioctl.h>\n", True),
    ("src/lib/a/a.cpp", "#include <thread>\n", True),
    ("src/lib/a/a.cpp", "void f() { std::this_thread::sleep_for(x); }\n", True),
    ("src/lib/a/a.cpp", "void f() { usleep(10); }\n", True),
    ("src/lib/a/a.cpp", "void f() { ::poll(fds, 1, 10); }\n", True),
    ("src/lib/a/a.cpp", "void f() { cv.wait_for(l, d); }\n", True),
    ("src/lib/a/a.cpp", "void f() { kav_usleep(10); }\n", False),
    ("src/lib/a/a.cpp", "int CDev::poll(file *f) { return 0; }\n", False),
    ("src/lib/a/a.cpp", "// usleep(10) in a comment\n", False),
    ("src/lib/a/a.cpp", "const char *s = \"usleep(10)\";\n", False),
    ("src/lib/a/a.cpp", "#include <cstdint>\n#include <math.h>\n", False),
    ("platforms/host/os/x.cpp", "#include <pthread.h>\nvoid f(){usleep(1);}\n", False),
    ("src/lib/a/a_test.cpp", "#include <thread>\n", False),
]


class CheckerTest(unittest.TestCase):
    def test_cases(self):
        for rel, text, bad in CASES:
            with self.subTest(rel=rel, text=text), tempfile.TemporaryDirectory() as d:
                p = pathlib.Path(d) / rel
                p.parent.mkdir(parents=True)
                p.write_text(text)
                self.assertEqual(bool(check_source_rules.check(pathlib.Path(d))), bad)


if __name__ == "__main__":
    unittest.main()
