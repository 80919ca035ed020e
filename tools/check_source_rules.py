#!/usr/bin/env python3
"""Checks that system code reaches the operating system only through the stand-in.

Code outside platforms/host/ must not include Linux-only headers, and must not
sleep or wait through the C++ or Linux library: the virtual clock only advances
when every thread waits in a stand-in primitive. Tests, benchmarks and tools are
not system code and are not checked.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SCANNED = ("platforms", "src", "boards", "msg")
EXEMPT_DIRS = ("platforms/host/",)
SUFFIXES = {".c", ".cpp", ".cc", ".h", ".hpp"}

FORBIDDEN_HEADERS = re.compile(
    r'^\s*#\s*include\s*[<"]('
    r'unistd\.h|pthread\.h|semaphore\.h|signal\.h|fcntl\.h|termios\.h|poll\.h|dlfcn\.h|'
    r'sched\.h|syscall\.h|dirent\.h|sys/[^>"]+|linux/[^>"]+|asm/[^>"]+|arpa/[^>"]+|'
    r'netinet/[^>"]+|net/[^>"]+|'
    r'thread|condition_variable|future|shared_mutex|semaphore'
    r')[>"]')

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


def is_exempt(rel):
    name = rel.name
    if name.endswith("_test.cpp") or name.endswith("_test.h"):
        return True
    return any(str(rel).startswith(d) for d in EXEMPT_DIRS)


def check(root):
    problems = []
    for top in SCANNED:
        base = root / top
        if not base.exists():
            continue
        for path in sorted(base.rglob("*")):
            if path.suffix not in SUFFIXES or not path.is_file():
                continue
            rel = path.relative_to(root)
            if is_exempt(rel):
                continue
            raw = path.read_text(errors="replace")
            for n, line in enumerate(raw.splitlines(), 1):
                if FORBIDDEN_HEADERS.search(line):
                    problems.append(f"{rel}:{n}: Linux-only header: {line.strip()}")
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
