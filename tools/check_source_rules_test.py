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
    # flight code and the stand-in's headers (the fixture has platforms/host/os/include/kav_host/lockstep.h)
    ("src/lib/a/a.cpp", "#include <kav_host/lockstep.h>\n", True),
    ("boards/b/b.h", "#include \"../../platforms/host/os/x.h\"\n", True),
    ("src/lib/a/a.cpp", "#include <kav_os/fs.h>\n", False),
    ("src/lib/a/test_support/helper.cpp", "#include <kav_host/lockstep.h>\n", False),
    ("src/lib/a/a_test_helpers.hpp", "#include <kav_host/lockstep.h>\n", False),
    ("platforms/host/main/m.cpp", "#include <kav_host/lockstep.h>\n", False),
    # the world's truth and the system's math
    ("platforms/host/world/w.cpp", "#include <matrix/math.hpp>\n", True),
    ("platforms/host/world/include/world/w.h", "#include <lib/mathlib/mathlib.h>\n", True),
    ("platforms/host/devices/x/sim_x.cpp", "#include <lib/geo/geo.h>\n", True),
    ("platforms/host/devices/x/sim_x.cpp", "double f(double a) { return math::radians(a); }\n", True),
    ("platforms/host/world/w.cpp", "matrix::Vector3d v;\n", True),
    ("platforms/host/world/w.cpp", "#include <Eigen/Dense>\nEigen::Vector3d v; // matrix::Vector3d\n", False),
    ("platforms/host/world/w.cpp", "double m = my_matrix::f(); int math = 1;\n", False),
    ("platforms/host/world/w_test.cpp", "#include <matrix/math.hpp>\nmatrix::Vector3d v;\n", False),
    ("platforms/host/main/m.cpp", "#include <matrix/math.hpp>\n", False),
]
FIXTURE = {"platforms/host/os/include/kav_host/lockstep.h": "#pragma once\n"}


class CheckerTest(unittest.TestCase):
    def test_cases(self):
        for rel, text, bad in CASES:
            with self.subTest(rel=rel, text=text), tempfile.TemporaryDirectory() as d:
                for frel, ftext in list(FIXTURE.items()) + [(rel, text)]:
                    p = pathlib.Path(d) / frel
                    p.parent.mkdir(parents=True, exist_ok=True)
                    p.write_text(ftext)
                self.assertEqual(bool(check_source_rules.check(pathlib.Path(d))), bad)


if __name__ == "__main__":
    unittest.main()
