#!/usr/bin/env python3
"""Plants a one-line change in a scratch copy of the tree and runs the tests that can see it.

    tools/mutate.py FILE (--line N | --match TEXT) --replace TEXT [--build build/test]

The tree (the folder of the git repository FILE is in) is mirrored into a scratch folder (default:
beside the tree, "<tree>.mutate"; kept between runs, so later builds are incremental), the line is
replaced there, and the tests whose executables are built from FILE are rebuilt and run with ctest.
The owning tests come from the tree's own build folder (--build, read only): ninja's graph gives
the objects compiled from FILE (its dependency log, for a header), and the libraries and
executables built from them; every ctest test whose command names one of those executables owns
the change. The real tree and its build folder are never written.

Prints the change, the tests run and the verdict: "caught" (some test failed; they are listed),
"not caught" or "does not build". Exit status 0 caught, 1 not caught, 2 does not build, 3 on a
usage error (no such line, no owning test).
"""
import argparse
import fcntl
import json
import os
import re
import shutil
import subprocess
import sys

CAUGHT, NOT_CAUGHT, NO_BUILD, USAGE = 0, 1, 2, 3
LOCK = ".mutate.lock"   # in the scratch copy: one run at a time


def tree_files(tree):
    """Relative paths of the tree's files: git's tracked and untracked (not ignored) ones."""
    try:
        out = subprocess.run(["git", "-C", tree, "ls-files", "-z", "-co", "--exclude-standard"],
                             check=True, capture_output=True).stdout
        return sorted({p for p in out.decode().split("\0") if p and os.path.isfile(os.path.join(tree, p))})
    except (OSError, subprocess.CalledProcessError):
        found = []
        for root, dirs, files in os.walk(tree):
            dirs[:] = [d for d in dirs if not d.startswith((".", "build"))]
            found += [os.path.relpath(os.path.join(root, f), tree) for f in files]
        return sorted(found)


def same_file(a, b):
    try:
        sa, sb = os.stat(a), os.stat(b)
    except OSError:
        return False
    if sa.st_size != sb.st_size:
        return False
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


def mirror(tree, scratch, build_name):
    """Makes scratch hold exactly the tree's files (its build folder aside); the count copied."""
    files = tree_files(tree)
    wanted = set(files)
    copied = 0
    for rel in files:
        src, dst = os.path.join(tree, rel), os.path.join(scratch, rel)
        if not same_file(src, dst):
            os.makedirs(os.path.dirname(dst), exist_ok=True)
            shutil.copy2(src, dst)
            copied += 1
    for root, dirs, names in os.walk(scratch):
        rel_root = os.path.relpath(root, scratch)
        if rel_root == ".":
            dirs[:] = [d for d in dirs if d != build_name]
        for name in names:
            rel = os.path.normpath(os.path.join(rel_root, name))
            if rel not in wanted and rel != LOCK:
                os.remove(os.path.join(root, name))
    return copied


def plant(path, line, match, replacement):
    """Replaces one line of the file (by number, or the only line containing match); (number, old)."""
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        lines = f.read().split("\n")
    if match is not None:
        hits = [i for i, text in enumerate(lines) if match in text]
        if len(hits) != 1:
            raise ValueError(f"{len(hits)} lines contain {match!r}: give --line")
        index = hits[0]
        new = lines[index].replace(match, replacement)
    else:
        if not 1 <= line <= len(lines):
            raise ValueError(f"line {line} is outside the file's {len(lines)} lines")
        index = line - 1
        new = replacement
    old = lines[index]
    if new == old:
        raise ValueError("the change leaves the line as it was")
    lines[index] = new
    with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write("\n".join(lines))
    return index + 1, old, new


def ninja(build, *args):
    return subprocess.run(["ninja", "-C", build, "-t", *args], check=True, capture_output=True,
                          text=True).stdout


def objects_of(build, source):
    """Ninja outputs compiled from the source: explicit inputs for a source file, else the deps log."""
    source = os.path.realpath(source)
    found = set()
    query = subprocess.run(["ninja", "-C", build, "-t", "query", source], capture_output=True, text=True)
    if query.returncode == 0:
        found |= set(query_outputs(query.stdout).get(source, []))
    if not found:
        current = None
        for line in ninja(build, "deps").splitlines():
            if line and not line[0].isspace():
                current = line.split(":", 1)[0]
            elif line.strip() and current is not None:
                if os.path.realpath(os.path.join(build, line.strip())) == source:
                    found.add(current)
    return found


def query_outputs(text):
    """{target: [outputs that take it as an input]} from `ninja -t query` output."""
    result, target, section = {}, None, None
    for line in text.splitlines():
        if not line.startswith(" "):
            target = line.rstrip(":")
            result[target] = []
        elif line.startswith("  ") and not line.startswith("    "):
            section = line.strip().rstrip(":")
        elif section == "outputs" and target is not None:
            result[target].append(line.strip())
    return result


def dependents(build, starts):
    """Everything ninja builds from the starting outputs, transitively."""
    seen, frontier = set(starts), list(starts)
    while frontier:
        outputs = query_outputs(ninja(build, "query", *frontier))
        frontier = [o for outs in outputs.values() for o in outs if o not in seen]
        seen.update(frontier)
    return seen


def owning_tests(build, built):
    """(ctest names, target names) of the tests of a build folder whose command names something in
    built (paths relative to a build folder of the same tree)."""
    paths = {os.path.realpath(os.path.join(build, b)): b for b in built}
    out = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, check=True, capture_output=True,
                         text=True).stdout
    names, targets = [], set()
    for test in json.loads(out).get("tests", []):
        hits = [paths[os.path.realpath(a)] for a in test.get("command") or [] if os.path.realpath(a) in paths]
        if hits:
            names.append(test["name"])
            targets.update(os.path.basename(h) for h in hits)
    return names, sorted(targets)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("file", help="the file to change, in the real tree")
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--line", type=int, help="replace this line (from 1) with --replace")
    where.add_argument("--match", help="replace this text, on the one line that has it, with --replace")
    parser.add_argument("--replace", required=True)
    parser.add_argument("--build", default="build/test", help="the tree's configured build folder (read only)")
    parser.add_argument("--scratch", help="the scratch copy (default: <tree>.mutate beside the tree)")
    parser.add_argument("--cmake-args", default="-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAV_BUILD_BENCH=OFF")
    parser.add_argument("-j", "--jobs", type=int, default=6)
    parser.add_argument("--timeout", type=int, default=600, help="seconds a ctest test may take")
    args = parser.parse_args(argv)

    source = os.path.realpath(args.file)
    if not os.path.isfile(source):
        print(f"mutate: no file {args.file}", file=sys.stderr)
        return USAGE
    top = subprocess.run(["git", "-C", os.path.dirname(source), "rev-parse", "--show-toplevel"],
                         capture_output=True, text=True)
    tree = os.path.realpath(top.stdout.strip() if top.returncode == 0 else os.getcwd())
    build = os.path.realpath(args.build if os.path.isabs(args.build) else os.path.join(tree, args.build))
    scratch = os.path.realpath(args.scratch or tree.rstrip("/") + ".mutate")
    rel = os.path.relpath(source, tree)
    if rel.startswith("..") or scratch == tree or scratch.startswith(tree + os.sep):
        print("mutate: the file must be in the tree and the scratch copy outside it", file=sys.stderr)
        return USAGE

    # the tree's build is only read (ninja's graph); the tests are listed in the scratch build once
    # its executables are there (listing writes ctest's log into the build folder, and the cases of
    # a test program are found by running it)
    built_from = sorted(o for o in dependents(build, objects_of(build, source)) if o != "all")
    if not built_from:
        print(f"mutate: nothing in {build} is built from {rel}", file=sys.stderr)
        return USAGE
    os.makedirs(scratch, exist_ok=True)
    lock = open(os.path.join(scratch, LOCK), "w")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        print(f"mutate: another run uses {scratch}", file=sys.stderr)
        return USAGE
    scratch_build = os.path.join(scratch, "build")
    mirror(tree, scratch, "build")
    target = os.path.join(scratch, rel)
    try:
        number, old, new = plant(target, args.line, args.match, args.replace)
    except ValueError as e:
        print(f"mutate: {e}", file=sys.stderr)
        return USAGE
    print(f"{rel}:{number}\n  - {old.strip()}\n  + {new.strip()}")

    try:
        built = subprocess.run(["cmake", "-S", scratch, "-B", scratch_build, "-G", "Ninja", *args.cmake_args.split()],
                               capture_output=True, text=True)
        if built.returncode == 0:
            built = subprocess.run(["cmake", "--build", scratch_build, "-j", str(args.jobs), "--target", *built_from],
                                   capture_output=True, text=True)
        if built.returncode != 0:
            errors = [l for l in (built.stdout + built.stderr).splitlines() if "error" in l.lower()][:5]
            print("does not build\n" + "\n".join("  " + e for e in errors))
            return NO_BUILD
        names, programs = owning_tests(scratch_build, built_from)
        if not names:
            print(f"mutate: no ctest test runs what is built from {rel}", file=sys.stderr)
            return USAGE
        print(f"tests: {len(names)} of {', '.join(programs)}")
        pattern = "^(" + "|".join(re.escape(n) for n in names) + ")$"
        run = subprocess.run(["ctest", "-j", str(args.jobs), "--timeout", str(args.timeout), "-R", pattern],
                             cwd=scratch_build, capture_output=True, text=True)
        failed = []
        if "The following tests FAILED:" in run.stdout:
            section = run.stdout.split("The following tests FAILED:", 1)[1]
            failed = re.findall(r"^\s*\d+ - (.+?) \(", section, flags=re.M)
        if run.returncode != 0:
            listed = failed or run.stdout.splitlines()[-5:]
            print(f"caught by {len(failed)} test(s):\n" + "\n".join("  " + f for f in listed))
            return CAUGHT
        print("not caught")
        return NOT_CAUGHT
    finally:
        shutil.copy2(source, target)   # the scratch copy mirrors the tree again


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
