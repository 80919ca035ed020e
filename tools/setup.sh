#!/usr/bin/env bash
# Installs the build and test dependencies that are missing (Debian packages).
set -euo pipefail

packages=(cmake ninja-build g++ python3 libgtest-dev libgmock-dev libbenchmark-dev
          libeigen3-dev libgeographiclib-dev ccache libbson-dev clang libclang-rt-14-dev
          libboost-context-dev python3-matplotlib python3-crcmod
          gpsd-clients
          rtklib
          can-utils
          libfastrtps-dev libfastcdr-dev cyclonedds-dev cyclonedds-tools
          gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
    echo "missing packages: ${missing[*]}" >&2
    echo "install them with: sudo apt-get install -y ${missing[*]}" >&2
    exit 1
fi

# Another install (an upgrade, another user's setup) may hold the package manager's lock: wait for it
# rather than fail, and say who holds it.
admindir="${DPKG_ADMINDIR:-/var/lib/dpkg}"
lock_wait=${SETUP_LOCK_WAIT:-900}

lock_holder() {
    local f ino pid
    for f in "$admindir/lock-frontend" "$admindir/lock"; do
        [ -e "$f" ] || continue
        ino=$(stat -c %i "$f")
        # /proc/locks: "1: POSIX ADVISORY WRITE <pid> <major>:<minor>:<inode> <start> <end>"
        pid=$(awk -v ino="$ino" '{ split($6, d, ":"); if (d[3] == ino) { print $5; exit } }' /proc/locks)
        if [ -n "$pid" ]; then
            echo "$pid ($(cat "/proc/$pid/comm" 2>/dev/null || echo gone)) holds $f"
            return 0
        fi
    done
    return 1
}

wait_for_lock() {
    local holder waited=0
    while holder=$(lock_holder); do
        if [ "$waited" -eq 0 ]; then
            echo "waiting up to ${lock_wait} s for the package manager's lock: process $holder"
        fi
        if [ "$waited" -ge "$lock_wait" ]; then
            echo "the package manager's lock is still held after ${lock_wait} s: process $holder" >&2
            exit 1
        fi
        sleep 1
        waited=$((waited + 1))
    done
}

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt_lock=(-o "DPkg::Lock::Timeout=${lock_wait}")
wait_for_lock
# an install that was cut off leaves packages half-installed, and apt refuses to go on until they are configured
if [ -n "$(dpkg --audit 2>/dev/null)" ]; then
    echo "a package is half-installed from an earlier install: running dpkg --configure -a"
    dpkg --configure -a
fi
apt-get "${apt_lock[@]}" update -qq
wait_for_lock
apt-get "${apt_lock[@]}" install -y -qq "${missing[@]}" >/dev/null
