#!/usr/bin/env python3
"""Runs every GoogleTest binary of a build directly, as one process, in shuffled order.

ctest starts a process per test case, which hides a case that depends on what an earlier case of
the same binary left behind. This runs each binary the ctest tests of the build directory name
(with their working directory and environment) once per seed with --gtest_shuffle and lists the
cases that fail, with the seed that shows it.

    tools/gtest_shuffle.py build/test [--seeds 3] [-j 6] [--exclude REGEX] [--only REGEX]
    tools/gtest_shuffle.py --programs build/test/gtest_programs.txt ...

The second form takes the programs from a list (one path a line; the build writes one) instead of
asking ctest, and runs each in a temporary folder: what ctest's own test gtest_shuffle does while
ctest runs the same programs' cases beside it.

Exit status 0 when every run passes, 1 when some case fails, 2 on a usage error.
"""
import argparse
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import tempfile
import time

FAILED = re.compile(r'^\[  FAILED  \] ([\w/.]+)(?:, where .*)?(?: \(\d+ ms\))?$')


def gtest_binaries(build_dir):
    """{executable: (working directory, environment additions, timeout, [ctest names])} of the build."""
    out = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build_dir, check=True,
                         capture_output=True, text=True).stdout
    binaries = {}
    for test in json.loads(out).get("tests", []):
        command = test.get("command") or []
        if not command or not any(a.startswith("--gtest_filter=") for a in command[1:]):
            continue
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        env = dict(e.split("=", 1) for e in props.get("ENVIRONMENT", []) if "=" in e)
        entry = binaries.setdefault(command[0], [props.get("WORKING_DIRECTORY", build_dir), env, 0, []])
        entry[2] += float(props.get("TIMEOUT", 300))
        entry[3].append(test["name"])
    return {exe: tuple(v) for exe, v in binaries.items()}


def run_one(exe, cwd, env, timeout, seed, private_cwd):
    """(failed case names, seconds, a note when the process itself failed) of one shuffled run."""
    full_env = dict(os.environ)
    full_env.update(env)
    full_env.pop("GTEST_FILTER", None)
    # a run's files are its own: ctest may run the same program's cases beside it
    tmp = tempfile.TemporaryDirectory(prefix="gtest_shuffle_")
    full_env["TMPDIR"] = tmp.name
    if private_cwd:
        cwd = tmp.name
    args = [exe, "--gtest_shuffle", f"--gtest_random_seed={seed}", "--gtest_brief=1"]
    start = time.monotonic()
    try:
        proc = subprocess.run(args, cwd=cwd, env=full_env, capture_output=True, text=True,
                              errors="replace", timeout=timeout)
    except subprocess.TimeoutExpired:
        return [], time.monotonic() - start, f"timed out after {timeout:.0f} s"
    finally:
        tmp.cleanup()
    seconds = time.monotonic() - start
    failed = sorted({m.group(1) for m in map(FAILED.match, proc.stdout.splitlines()) if m})
    note = None
    if proc.returncode != 0 and not failed:
        tail = (proc.stdout + proc.stderr).strip().splitlines()[-3:]
        note = f"exit status {proc.returncode}: " + " | ".join(tail)
    return failed, seconds, note


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir", nargs="?")
    parser.add_argument("--programs", help="a file listing the programs, one a line (instead of build_dir)")
    parser.add_argument("--seeds", type=int, default=3, help="shuffled runs of each binary (default 3)")
    parser.add_argument("--first-seed", type=int, default=1)
    parser.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--only", help="run only the binaries whose path matches")
    parser.add_argument("--exclude", action="append", default=[],
                        help="leave out the binaries whose path matches (repeatable)")
    parser.add_argument("--timeout", type=float, default=600, help="seconds a run may take (default 600)")
    parser.add_argument("--private-cwd", action="store_true",
                        help="run in a temporary folder instead of the test's working directory")
    parser.add_argument("--list", action="store_true", help="print the binaries and stop")
    args = parser.parse_args(argv)

    if args.seeds < 1 or (args.programs is None) == (args.build_dir is None):
        parser.print_usage(sys.stderr)
        return 2
    if args.programs is not None:
        with open(args.programs) as f:
            binaries = {os.path.abspath(l.strip()): (os.getcwd(), {}, args.timeout, []) for l in f if l.strip()}
        build_dir = os.path.dirname(os.path.abspath(args.programs))
        args.private_cwd = True
    else:
        build_dir = os.path.abspath(args.build_dir)
        if not os.path.isdir(build_dir):
            parser.print_usage(sys.stderr)
            return 2
        binaries = gtest_binaries(build_dir)
    chosen = sorted(exe for exe in binaries
                    if (args.only is None or re.search(args.only, exe))
                    and not any(re.search(x, exe) for x in args.exclude))
    if args.list:
        for exe in chosen:
            print(os.path.relpath(exe, build_dir))
        return 0

    seeds = list(range(args.first_seed, args.first_seed + args.seeds))
    failures = {}   # exe -> {seed: [cases] or a note}

    def run_seeds(exe):
        # one after another: two runs of one binary at once would share its files
        cwd, env, timeout, _ = binaries[exe]
        found = {}
        for seed in seeds:
            failed, _, note = run_one(exe, cwd, env, min(timeout, args.timeout), seed, args.private_cwd)
            if failed or note:
                found[seed] = failed or [note]
        return exe, found

    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for exe, found in pool.map(run_seeds, chosen):
            if found:
                failures[exe] = found

    for exe in sorted(failures):
        print(f"FAIL {os.path.relpath(exe, build_dir)}")
        for seed, cases in sorted(failures[exe].items()):
            print(f"  seed {seed}: " + ", ".join(cases))
    print(f"gtest shuffle: {len(chosen) - len(failures)} of {len(chosen)} binaries pass "
          f"{args.seeds} shuffled run(s) each")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
