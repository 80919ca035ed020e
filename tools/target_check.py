#!/usr/bin/env python3
"""Compiles every flight-code file for the board's Cortex-M7.

The host build's compile_commands.json gives each file's defines and include
directories; the file is compiled again with arm-none-eabi-gcc/g++, the target's
flags and the project's warnings as errors. Include directories of the Linux
stand-in (platforms/host/) and of the host's libraries are dropped: flight code
sees only the interfaces that belong to the target side.

Flight code is what the host build compiles as system code (kav_add_library) from
src/, platforms/common/, platforms/nuttx/ and boards/, outside test_support/ and
host/ folders, and the generated sources it compiles as system code (the topic,
format and parameter tables). A file of those folders that the host build
compiles as test code must say so by its name (*_test, *_fuzz, *_bench) or by
living in a test_support/ folder; any other fails the check. New files are
picked up as the host build picks them up.

Usage: target_check.py HOST_BUILD_DIR OUT_DIR [-j N]
The host build (configured with Ninja) first builds the host objects of the flight
files, and with them every generated header and table they need; the target
objects land in OUT_DIR/obj/<path>.o, and tools/target_size.py reports them.
"""
import argparse
import concurrent.futures
import json
import os
import pathlib
import shlex
import shutil
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent

FLIGHT_DIRS = ("src/", "platforms/common/", "platforms/nuttx/", "boards/")
NOT_FLIGHT_DIRS = ("test_support", "host")
TEST_SUFFIXES = ("_test", "_fuzz", "_bench")
SOURCE_SUFFIXES = {".c", ".cpp", ".cc"}

# What system code is compiled with on the host (cmake/kav.cmake): its mark in a compile command.
SYSTEM_MARK = "-fno-exceptions"

TARGET_FLAGS = ["-mcpu=cortex-m7", "-mthumb", "-mfpu=fpv5-d16", "-mfloat-abi=hard", "-O2",
                "-ffunction-sections", "-fdata-sections"]
CXX_FLAGS = ["-std=c++17", "-fno-exceptions", "-fno-rtti"]
C_FLAGS = ["-std=c11"]
WARNINGS = ["-Wall", "-Wextra", "-Werror"]


def in_flight_folder(rel):
    """rel: a path relative to the source tree, as a string."""
    p = pathlib.PurePosixPath(rel)
    return rel.startswith(FLIGHT_DIRS) and p.suffix in SOURCE_SUFFIXES and \
        not any(part in NOT_FLIGHT_DIRS for part in p.parts[:-1])


def classify(rel, system):
    """'flight', 'test' or 'misplaced' for a source of the tree that the host build compiles."""
    if not in_flight_folder(rel):
        return "test"
    if system:
        return "flight"   # the actuator_test command is flight code whatever its name says
    return "test" if pathlib.PurePosixPath(rel).stem.endswith(TEST_SUFFIXES) else "misplaced"


def under(path, top):
    return path == top or path.startswith(top + os.sep)


def kept_flags(args, cwd, build):
    """Defines, include directories of the tree and warnings of a host compile command."""
    out = []
    host = str(ROOT / "platforms" / "host")
    i = 0
    while i < len(args):
        a = args[i]
        if a in ("-I", "-isystem", "-D", "-include"):
            a = a + args[i + 1]
            i += 1
        i += 1
        if a.startswith("-D") or a.startswith("-U"):
            out.append(a)
        elif a.startswith(("-I", "-isystem")):
            d = a[2:] if a.startswith("-I") else a[len("-isystem"):]
            d = os.path.normpath(os.path.join(cwd, d))
            if (under(d, str(ROOT)) or under(d, build)) and not under(d, host) and \
                    not under(d, os.path.join(build, "platforms", "host")):
                out.append("-I" + d)
        elif a.startswith("-W") and not a.startswith("-Wl,"):
            out.append(a)
    return out


def host_object(args, cwd, build):
    """The object a host compile command writes, relative to the build folder."""
    out = args[args.index("-o") + 1]
    return os.path.relpath(os.path.normpath(os.path.join(cwd, out)), build)


def select(build_dir):
    """[(source path, relative name, kept flags, host object)] of the flight files; problems of placement."""
    entries = json.loads((build_dir / "compile_commands.json").read_text())
    chosen = {}
    for e in entries:
        path = os.path.normpath(os.path.join(e["directory"], e["file"]))
        args = shlex.split(e["command"]) if "command" in e else e["arguments"]
        system = SYSTEM_MARK in args
        prev = chosen.get(path)
        if prev is None or (system and not prev[1]):
            chosen[path] = (args, system, e["directory"])
    files, problems = [], []
    build = str(build_dir.resolve())
    for path, (args, system, cwd) in sorted(chosen.items()):
        if path.startswith(build + os.sep):
            # generated: flight code when the host builds it as system code (the tables)
            if not system or pathlib.PurePosixPath(path).suffix not in SOURCE_SUFFIXES:
                continue
            name = os.path.relpath(path, build)
            if name.startswith("platforms/host/"):
                continue
            name = "generated/" + name
        else:
            name = os.path.relpath(path, ROOT)
            kind = classify(name, system)
            if kind == "misplaced":
                problems.append(f"{name}: built as test or host code but lives among the flight code "
                                "(move it into a test_support/ folder)")
            if kind != "flight":
                continue
        files.append((path, name, kept_flags(args, cwd, build), host_object(args, cwd, build)))
    return files, problems


def compile_one(src, name, flags, out_dir, launcher):
    is_c = src.endswith(".c")
    compiler = "arm-none-eabi-gcc" if is_c else "arm-none-eabi-g++"
    obj = out_dir / "obj" / (name + ".o")
    obj.parent.mkdir(parents=True, exist_ok=True)
    cmd = launcher + [compiler] + TARGET_FLAGS + (C_FLAGS if is_c else CXX_FLAGS) + flags + WARNINGS + \
        ["-c", src, "-o", str(obj)]
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return name, r.returncode, r.stdout


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("build_dir", type=pathlib.Path)
    ap.add_argument("out_dir", type=pathlib.Path)
    ap.add_argument("-j", type=int, default=os.cpu_count())
    a = ap.parse_args(argv)
    files, problems = select(a.build_dir)
    host = subprocess.run(["ninja", "-C", str(a.build_dir), "-j", str(a.j)] + [f[3] for f in files],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if host.returncode != 0:
        sys.stdout.write(host.stdout)
        print("target check: the host build of the flight files failed")
        return 1
    shutil.rmtree(a.out_dir / "obj", ignore_errors=True)   # no object of a file that is gone
    launcher = [shutil.which("ccache")] if shutil.which("ccache") else []
    failed = []
    with concurrent.futures.ThreadPoolExecutor(a.j) as pool:
        jobs = [pool.submit(compile_one, src, name, flags, a.out_dir, launcher) for src, name, flags, _ in files]
        for j in concurrent.futures.as_completed(jobs):
            name, rc, text = j.result()
            if rc != 0:
                failed.append(name)
                sys.stdout.write(text)
    for p in problems:
        print(p)
    print(f"target check: {len(files)} flight files, {len(failed)} failed to compile, "
          f"{len(problems)} misplaced")
    for n in sorted(failed):
        print("  failed:", n)
    return 1 if failed or problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
