#!/usr/bin/env python3
"""Every generic airframe but the helicopter, booted: the effectiveness matrices that
`control_allocator status` prints equal the ones computed here from `param show CA_*`."""
import concurrent.futures
import math
import os
import re
import subprocess
import sys
import tempfile
import unittest

IMAGE = None
AIRFRAMES_DIR = os.path.join(os.path.dirname(__file__), "..", "..", "ROMFS", "etc", "init.d", "airframes")


def boot(airframe):
    with tempfile.TemporaryDirectory() as root:
        p = subprocess.run([IMAGE, "--root", root, "--pace", "0", "--airframe", str(airframe)],
                           input="usleep 1000000\nparam show CA_*\ncontrol_allocator status\n",
                           capture_output=True, text=True, timeout=180)
    return p.stdout + p.stderr


def parse_params(out):
    params = {}
    for m in re.finditer(r"^\S*\s+(CA_\w+) \[[^\]]*\] : (\S+)$", out, re.M):
        params[m.group(1)] = float(m.group(2))
    return params


def parse_matrices(out):
    """Per allocation instance, the six printed rows (as many cells as configured actuators)."""
    matrices = []
    rows = None
    for line in out.splitlines():
        if line.strip() == "Effectiveness =":
            rows = []
            matrices.append(rows)
        elif rows is not None and re.match(r"^(Mx|My|Mz|Fx|Fy|Fz)\|", line):
            rows.append([float(c) for c in line[3:].split()])
            if len(rows) == 6:
                rows = None
    return matrices


def rotor_columns(p, axis_mode, tilt_support, flags):
    """Columns of the rotors: (torque, thrust) per rotor, computed as the geometry defines them."""
    cols = []
    n = min(int(p["CA_ROTOR_COUNT"]), 12)
    for i in range(n):
        pos = [p["CA_ROTOR%d_P%s" % (i, c)] for c in "XYZ"]
        if axis_mode == "forward":
            axis = [1.0, 0.0, 0.0]
        elif axis_mode == "up":
            axis = [0.0, 0.0, -1.0]
        else:
            axis = [p["CA_ROTOR%d_A%s" % (i, c)] for c in "XYZ"]
        norm = math.sqrt(sum(a * a for a in axis))
        ct = p["CA_ROTOR%d_CT" % i]
        if norm <= 1e-7 or abs(ct) < 1e-7:
            cols.append([0.0] * 6)
            continue
        a = [x / norm for x in axis]
        km = 0.0 if flags.get("no_torque") else p["CA_ROTOR%d_KM" % i]
        upward = abs(a[0]) < 0.1 and abs(a[1]) < 0.1 and a[2] < -0.5
        if flags.get("no_torque_non_up") and not upward:
            km = 0.0
        cross = [pos[1] * a[2] - pos[2] * a[1], pos[2] * a[0] - pos[0] * a[2], pos[0] * a[1] - pos[1] * a[0]]
        torque = [ct * cross[k] - ct * km * a[k] for k in range(3)]
        thrust = [ct * a[k] for k in range(3)]
        if flags.get("no_yaw"):
            torque[2] = 0.0
        if flags.get("no_3d"):
            thrust = [0.0, 0.0, -ct]
        cols.append(torque + thrust)
    return cols


def surface_columns(p):
    cols = []
    for i in range(min(int(p["CA_SV_CS_COUNT"]), 8)):
        kind = int(p["CA_SV_CS%d_TYPE" % i])
        torque = [p["CA_SV_CS%d_TRQ_%s" % (i, c)] for c in "RPY"]
        if kind in (9, 10, 11, 16, 17, 18):
            torque = [0.0, 0.0, 0.0]
        cols.append(torque + [0.0, 0.0, 0.0])
    return cols


def tilt_columns(p, pitch):
    count = min(int(p["CA_SV_TL_COUNT"]), 4)
    cols = [[0.0] * 6 for _ in range(count)]
    for r in range(min(int(p["CA_ROTOR_COUNT"]), 12)):
        t = int(p["CA_ROTOR%d_TILT" % r]) - 1
        if t < 0 or t >= count:
            continue
        control = int(p["CA_SV_TL%d_CT" % t])
        direction = int(p["CA_SV_TL%d_TD" % t])
        if control in (1, 3):
            d = math.radians(direction)
            y = -math.sin(d) * p["CA_ROTOR%d_PX" % r] + math.cos(d) * p["CA_ROTOR%d_PY" % r]
            if y < -0.01:
                cols[t][2] = 1.0
            elif y > 0.01:
                cols[t][2] = -1.0
        if pitch and control in (2, 3):
            cols[t][1] = 1.0 if 90 <= direction <= 270 else -1.0
    return cols


def tilts_control_yaw(p):
    return any(int(p["CA_SV_TL%d_CT" % t]) in (1, 3) for t in range(min(int(p["CA_SV_TL_COUNT"]), 4)))


def expected_matrices(p):
    airframe = int(p["CA_AIRFRAME"])
    if airframe in (0, -1):
        matrices = [rotor_columns(p, "conf", False, {})]
    elif airframe == 1:
        matrices = [rotor_columns(p, "forward", False, {"no_torque": True}) + surface_columns(p)]
    elif airframe == 2:
        matrices = [rotor_columns(p, "conf", False, {"no_torque_non_up": True}), surface_columns(p)]
    elif airframe == 3:
        # Untilted at rest: tilt control -1 puts every tilt at its minimum angle (0 by default).
        rotors = rotor_columns(p, "conf", True, {"no_yaw": tilts_control_yaw(p), "no_3d": True})
        matrices = [rotors + tilt_columns(p, False), surface_columns(p)]
    elif airframe == 4:
        rotors = rotor_columns(p, "conf", False, {"no_yaw": int(p["CA_ROTOR_COUNT"]) < 4})
        matrices = [rotors, surface_columns(p)]
    elif airframe == 8:
        matrices = [rotor_columns(p, "up", True, {"no_yaw": tilts_control_yaw(p)}) + tilt_columns(p, True)]
    else:
        raise AssertionError("no expectation for CA_AIRFRAME %d" % airframe)
    result = []
    for cols in matrices:
        rows = [[c[r] for c in cols] for r in range(6)]
        # Axes the actuators hardly act on are not allocated.
        rows = [row if any(abs(v) > 0.05 for v in row) else [0.0] * len(row) for row in rows]
        result.append(rows)
    return result


def generic_airframes():
    numbers = []
    for name in sorted(os.listdir(AIRFRAMES_DIR)):
        m = re.match(r"^(\d+)_", name)
        if m and m.group(1) != "16001":
            numbers.append(int(m.group(1)))
    return numbers


class AllocationAirframesTest(unittest.TestCase):
    def test_printed_matrices_match_the_geometry(self):
        airframes = generic_airframes()
        self.assertGreaterEqual(len(airframes), 17)
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            outputs = dict(zip(airframes, pool.map(boot, airframes)))
        for airframe, out in outputs.items():
            with self.subTest(airframe=airframe):
                params = parse_params(out)
                self.assertIn("CA_ROTOR_COUNT", params, out[-2000:])
                printed = parse_matrices(out)
                expected = expected_matrices(params)
                self.assertEqual(len(printed), len(expected), out[-3000:])
                for rows, exp in zip(printed, expected):
                    for r in range(6):
                        self.assertEqual(len(rows[r]), len(exp[r]), (airframe, r, rows[r], exp[r]))
                        for got, want in zip(rows[r], exp[r]):
                            self.assertAlmostEqual(got, want, delta=1e-4 + 1e-4 * abs(want),
                                                   msg=(airframe, r, rows[r], exp[r]))


if __name__ == "__main__":
    IMAGE = sys.argv.pop(1)
    unittest.main()
