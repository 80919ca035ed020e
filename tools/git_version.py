#!/usr/bin/env python3
"""Writes the build's version header (git tag, hashes, branch) when its content changes."""
import pathlib
import subprocess
import sys


def git(root, *args):
    try:
        return subprocess.run(["git", "-C", str(root), *args], capture_output=True, text=True,
                              check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return ""


def main(argv):
    root = pathlib.Path(argv[1])
    out = pathlib.Path(argv[2])
    full_hash = git(root, "rev-parse", "HEAD") or "0" * 40
    tag = git(root, "describe", "--tags", "--long", "--match", "v[0-9]*")
    if not tag:
        # An untagged tree is a development build of 0.1.0.
        count = git(root, "rev-list", "--count", "HEAD") or "0"
        tag = f"v0.1.0-{count}-g{full_hash[:10]}"
    # The branch this firmware is released from, whatever the local checkout calls its branch.
    branch = "board/quorix-p1"
    text = (
        "#pragma once\n"
        "// Generated at build time.\n"
        f'#define KAV_GIT_TAG_STR "{tag}"\n'
        f'#define KAV_GIT_VERSION_STR "{full_hash}"\n'
        f"#define KAV_GIT_VERSION_BINARY 0x{full_hash[:16]}ull\n"
        f'#define KAV_GIT_BRANCH_NAME "{branch}"\n'
    )
    out.parent.mkdir(parents=True, exist_ok=True)
    if not out.exists() or out.read_text() != text:
        out.write_text(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
