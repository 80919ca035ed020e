#!/usr/bin/env python3
"""Checks that system code reaches the operating system only through the stand-in.

Code outside platforms/host/ must not include Linux-only headers, and must not
sleep or wait through the C++ or Linux library: the virtual clock only advances
when every thread waits in a stand-in primitive. Flight code (outside
test_support/ and host/ folders, and not a test) must not include a header of the
stand-in either: the interfaces it uses are declared on the target side, and the
stand-in's own headers (platforms/host/**/include/...) are the stand-in's. Tests,
benchmarks and tools are not system code and are not checked.

The world and the simulated chips (platforms/host/world/, platforms/host/devices/) are the truth the
system is judged against: they must not compute it with the system's own math libraries (matrix,
mathlib, geo, conversion, the magnetic model, the atmosphere), so that a fault there cannot sit on
both sides of a comparison. Their tests may use them.
"""
import pathlib
import re
import sys

from target_check import FLIGHT_DIRS, NOT_FLIGHT_DIRS  # where flight code lives, as the target check sees it

ROOT = pathlib.Path(__file__).resolve().parent.parent
SCANNED = ("platforms", "src", "boards", "msg")
EXEMPT_DIRS = ("platforms/host/",)
SUFFIXES = {".c", ".cpp", ".cc", ".h", ".hpp"}
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')

FORBIDDEN_HEADERS = re.compile(
    r'^\s*#\s*include\s*[<"]('
    r'unistd\.h|pthread\.h|semaphore\.h|signal\.h|fcntl\.h|termios\.h|poll\.h|dlfcn\.h|'
    r'sched\.h|syscall\.h|dirent\.h|sys/[^>"]+|linux/[^>"]+|asm/[^>"]+|arpa/[^>"]+|'
    r'netinet/[^>"]+|net/[^>"]+|'
    r'thread|condition_variable|future|shared_mutex|semaphore'
    r')[>"]')

TRUTH_DIRS = ("platforms/host/world/", "platforms/host/devices/")
SYSTEM_MATH = r'(matrix|mathlib|geo|conversion|world_magnetic_model|atmosphere)'
TRUTH_FORBIDDEN = [
    (re.compile(r'^\s*#\s*include\s*[<"](lib/)?' + SYSTEM_MATH + r'/'), "includes the system's math"),
    (re.compile(r'(?<![\w:])(matrix|math)\s*::'), "uses the system's math"),
]

FORBIDDEN_CALLS = [
    (re.compile(r'\bsleep_for\s*\('), "std::this_thread::sleep_for"),
    (re.compile(r'\bsleep_until\s*\('), "std::this_thread::sleep_until"),
    (re.compile(r'(?<![\w.>])(usleep|nanosleep|sleep|clock_nanosleep)\s*\('), "a library sleep"),
    (re.compile(r'(?<![\w>])::\s*poll\s*\('), "::poll"),
    (re.compile(r'\.\s*wait_(for|until)\s*\('), "a timed condition-variable wait"),
    (re.compile(r'\bstd\s*::\s*(thread|condition_variable|jthread)\b'), "a std thread primitive"),
    (re.compile(r'(?<![\w])pthread_\w+\s*\('), "a pthread call"),
]


def strip_comments(text):
    text = re.sub(r'/\*.*?\*/', lambda m: '\n' * m.group(0).count('\n'), text, flags=re.S)
    text = re.sub(r'//[^\n]*', '', text)
    return re.sub(r'"(\\.|[^"\\\n])*"', '""', text)


def is_test(rel):
    return rel.name.endswith("_test.cpp") or rel.name.endswith("_test.h")


def is_exempt(rel):
    return is_test(rel) or any(str(rel).startswith(d) for d in EXEMPT_DIRS)


def is_truth(rel):
    return not is_test(rel) and any(str(rel).startswith(d) for d in TRUTH_DIRS)


def is_flight(rel):
    """Flight code by where it lives and what it is called (tests and their helpers say so by name)."""
    if not str(rel).startswith(FLIGHT_DIRS) or any(p in NOT_FLIGHT_DIRS for p in rel.parts[:-1]):
        return False
    return "test" not in rel.stem.split("_") and not rel.stem.endswith(("_fuzz", "_bench"))


def host_headers(root):
    """Names by which the stand-in's headers are included (paths below an include/ folder of it)."""
    names = set()
    for inc in (root / "platforms" / "host").rglob("include"):
        if inc.is_dir():
            names.update(h.relative_to(inc).as_posix() for h in inc.rglob("*") if h.suffix in SUFFIXES)
    return names


def host_include(rel, name, host_names):
    """True when an include line's name reaches a header of the stand-in."""
    if name in host_names:
        return True
    return "platforms/host/" in (pathlib.PurePosixPath(rel).parent / name).as_posix() or \
        name.startswith("platforms/host/")


def check(root):
    problems = []
    host_names = host_headers(root)
    for top in SCANNED:
        base = root / top
        if not base.exists():
            continue
        for path in sorted(base.rglob("*")):
            if path.suffix not in SUFFIXES or not path.is_file():
                continue
            rel = path.relative_to(root)
            if is_truth(rel):
                raw = path.read_text(errors="replace")
                for n, line in enumerate(strip_comments(raw).splitlines(), 1):
                    for pattern, what in TRUTH_FORBIDDEN:
                        if pattern.search(line):
                            problems.append(f"{rel}:{n}: the world's truth {what}: {line.strip()}")
            if is_exempt(rel):
                continue
            raw = path.read_text(errors="replace")
            flight = is_flight(rel)
            for n, line in enumerate(raw.splitlines(), 1):
                if FORBIDDEN_HEADERS.search(line):
                    problems.append(f"{rel}:{n}: Linux-only header: {line.strip()}")
                inc = INCLUDE.search(line) if flight else None
                if inc and host_include(rel, inc.group(1), host_names):
                    problems.append(f"{rel}:{n}: flight code includes a header of the stand-in: {line.strip()}")
            for n, line in enumerate(strip_comments(raw).splitlines(), 1):
                if line.lstrip().startswith("#"):
                    continue
                for pattern, what in FORBIDDEN_CALLS:
                    if pattern.search(line):
                        problems.append(f"{rel}:{n}: waits through {what}: {line.strip()}")
    return problems


def main(argv):
    root = pathlib.Path(argv[1]) if len(argv) > 1 else ROOT
    problems = check(root)
    for p in problems:
        print(p)
    print(f"source rules: {len(problems)} problem(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
