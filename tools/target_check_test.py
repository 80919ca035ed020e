#!/usr/bin/env python3
"""The target check takes the flight files and only their target-side flags, and the board's
compiler refuses what the board's library or processor does not have."""
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import target_check  # noqa: E402

ROOT = target_check.ROOT

CLASSES = [
    ("src/modules/ekf2/ekf.cpp", True, "flight"),
    ("platforms/nuttx/src/hrt/hrt.cpp", True, "flight"),
    ("boards/velunoria/quorix-p1/init/board_init.cpp", True, "flight"),
    ("src/systemcmds/actuator_test/actuator_test.cpp", True, "flight"),   # a command, not a test
    ("src/modules/ekf2/ekf_test.cpp", False, "test"),
    ("src/drivers/rc/crsf_rc/crsf_fuzz.cpp", False, "test"),
    ("src/lib/parameters/test_support/param_test_helpers.cpp", False, "test"),
    ("src/lib/parameters/test_support/param_test_helpers.cpp", True, "test"),
    ("platforms/host/os/vfs.cpp", True, "test"),
    ("test/flight/flight_test.cpp", False, "test"),
    ("src/modules/ekf2/EKF/flight_simulator.cpp", False, "misplaced"),
]

# What the board's compiler must refuse in a flight file, and what it must take.
PLANTED = [
    ("#include <cmath>\ndouble f() { return M_PI; }\n", False),
    ("[[gnu::target_clones(\"fma\", \"default\")]] float g(float x) { return x * 2.f; }\n", False),
    ("#include <cstdint>\nvoid h(uint32_t &) {}\nvoid k(unsigned u) { h(u); }\n", False),
    ("#include <cstdint>\n#include <cstdio>\nvoid p(uint32_t v) { printf(\"%u\", v); }\n", False),
    ("#include <cstring>\nsize_t n(const char *s) { return strnlen(s, 4); }\n", False),
    ("#include <kav_platform_common/posix_string.h>\nsize_t n(const char *s) { return strnlen(s, 4); }\n", True),
    ("#include <kav_platform_common/fma_clones.h>\nKAV_FMA_CLONES float g(float x) { return x * 2.f; }\n", True),
    ("#include <matrix/math.hpp>\nfloat f() { return matrix::pi<float>; }\n", True),
]


class TargetCheckTest(unittest.TestCase):
    def test_classification(self):
        for rel, system, kind in CLASSES:
            with self.subTest(rel=rel, system=system):
                self.assertEqual(target_check.classify(rel, system), kind)

    def test_only_the_trees_target_side_include_directories_are_kept(self):
        build = str(ROOT / "build" / "test")
        args = ["c++", "-DMODULE_NAME=\"x\"", "-I", str(ROOT / "src"), "-I" + str(ROOT / "platforms/host/os/include"),
                "-isystem", "/usr/include/eigen3", "-I" + build + "/msg/generated/include",
                "-I" + build + "/platforms/host/gen", "-O2", "-g", "-Wall", "-Wl,-z", "-o", "x.o", "-c", "x.cpp"]
        self.assertEqual(target_check.kept_flags(args, build, build),
                         ["-DMODULE_NAME=\"x\"", "-I" + str(ROOT / "src"), "-I" + build + "/msg/generated/include",
                          "-Wall"])

    def test_the_boards_compiler_refuses_what_the_board_lacks(self):
        flags = ["-I" + str(ROOT / d) for d in ("platforms/common/include", "src/lib/matrix")]
        with tempfile.TemporaryDirectory() as d:
            for i, (text, compiles) in enumerate(PLANTED):
                with self.subTest(text=text):
                    src = pathlib.Path(d) / f"planted{i}.cpp"
                    src.write_text(text)
                    _, rc, out = target_check.compile_one(str(src), f"planted{i}.cpp", flags, pathlib.Path(d), [])
                    self.assertEqual(rc == 0, compiles, out)


if __name__ == "__main__":
    unittest.main()
