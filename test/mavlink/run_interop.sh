#!/usr/bin/env bash
# Runs one interoperability check against node-mavlink, installed from the lock file into the build
# folder. Skips (77) only when npm is not on the machine.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$1"; shift
script="$1"; shift

if ! command -v npm >/dev/null || ! command -v node >/dev/null; then
    echo "npm or node missing: MAVLink interoperability check skipped"
    exit 77
fi

mkdir -p "$work"
# one installation per lock file; concurrent tests wait for each other
(
    flock 9
    if ! cmp -s "$here/package-lock.json" "$work/package-lock.json" || [ ! -d "$work/node_modules/node-mavlink" ]; then
        cp "$here/package.json" "$here/package-lock.json" "$work/"
        (cd "$work" && npm ci --no-audit --no-fund --loglevel=error)
    fi
) 9>"$work/.install.lock"

NODE_PATH="$work/node_modules" exec node "$here/$script" "$@"
