#!/usr/bin/env python3
"""Generates the magnetic declination, inclination and strength tables.

Evaluates the World Magnetic Model (degree-12 spherical harmonic expansion,
coefficient file in the usual .COF layout) on the WGS-84 ellipsoid surface at
a 10-degree grid: 19 rows of latitude from -90 to 90, 37 columns of longitude
from -180 to 180 (the first and last column are the same meridian). Each table
is scaled to signed 16 bits so that its largest magnitude is stored as 32767;
the scale per count is written beside it.

    generate_magnetic_tables.py [--cof FILE] [--epoch YEAR] [--output FILE]

Without --epoch the tables are sampled at today's date.
"""
import argparse
import datetime
import math
import pathlib
import struct
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
DEFAULT_COF = ROOT / "tools" / "wmm" / "wmm2025.cof"
DEFAULT_OUTPUT = ROOT / "src" / "lib" / "world_magnetic_model" / "magnetic_tables.h"

WGS84_A_KM = 6378.137
WGS84_F = 1.0 / 298.257223563
REFERENCE_RADIUS_KM = 6371.2
N_MAX = 12

ROWS = 19
COLUMNS = 37
GRID_STEP_DEG = 10
# A pole is evaluated this close to it: declination there is the limit along the meridian.
POLE_OFFSET_DEG = 1e-6
INT16_MAX = 32767


def read_cof(path):
    """Returns (model name, epoch, {(n, m): (g, h, g_dot, h_dot)})."""
    lines = pathlib.Path(path).read_text().splitlines()
    head = lines[0].split()
    epoch, name = float(head[0]), head[1]
    coeffs = {}
    for line in lines[1:]:
        fields = line.split()
        if not fields or fields[0].startswith("9999"):
            break
        n, m = int(fields[0]), int(fields[1])
        coeffs[(n, m)] = tuple(float(v) for v in fields[2:6])
    for n in range(1, N_MAX + 1):
        for m in range(n + 1):
            if (n, m) not in coeffs:
                raise ValueError(f"{path}: coefficient n={n} m={m} missing")
    return name, epoch, coeffs


def legendre(cos_t, sin_t):
    """Schmidt semi-normalised P(n, m)(cos theta) and its derivative by theta."""
    p = {(0, 0): 1.0}
    dp = {(0, 0): 0.0}
    for n in range(1, N_MAX + 1):
        k = 1.0 if n == 1 else math.sqrt((2 * n - 1) / (2 * n))
        p[(n, n)] = k * sin_t * p[(n - 1, n - 1)]
        dp[(n, n)] = k * (cos_t * p[(n - 1, n - 1)] + sin_t * dp[(n - 1, n - 1)])
        for m in range(n):
            k1 = math.sqrt(n * n - m * m)
            k2 = math.sqrt((n - 1) ** 2 - m * m) if n - 1 > m else 0.0
            p2 = p.get((n - 2, m), 0.0)
            dp2 = dp.get((n - 2, m), 0.0)
            p[(n, m)] = ((2 * n - 1) * cos_t * p[(n - 1, m)] - k2 * p2) / k1
            dp[(n, m)] = ((2 * n - 1) * (cos_t * dp[(n - 1, m)] - sin_t * p[(n - 1, m)]) - k2 * dp2) / k1
    return p, dp


def field(model, year, lat_deg, lon_deg, height_km=0.0):
    """Returns (north, east, down) in nT, geodetic frame, at a geodetic position."""
    _, epoch, coeffs = model
    e2 = WGS84_F * (2.0 - WGS84_F)
    lat = math.radians(lat_deg)
    lon = math.radians(lon_deg)
    n_radius = WGS84_A_KM / math.sqrt(1.0 - e2 * math.sin(lat) ** 2)
    p_xy = (n_radius + height_km) * math.cos(lat)
    p_z = (n_radius * (1.0 - e2) + height_km) * math.sin(lat)
    r = math.hypot(p_xy, p_z)
    lat_c = math.asin(p_z / r)
    cos_t = math.sin(lat_c)
    sin_t = math.cos(lat_c)
    p, dp = legendre(cos_t, sin_t)

    dt = year - epoch
    north = east = down = 0.0
    for n in range(1, N_MAX + 1):
        ratio = (REFERENCE_RADIUS_KM / r) ** (n + 2)
        for m in range(n + 1):
            g0, h0, g_dot, h_dot = coeffs[(n, m)]
            g = g0 + dt * g_dot
            h = h0 + dt * h_dot
            cos_ml = math.cos(m * lon)
            sin_ml = math.sin(m * lon)
            north += ratio * (g * cos_ml + h * sin_ml) * dp[(n, m)]
            east += ratio * m * (g * sin_ml - h * cos_ml) * p[(n, m)] / sin_t
            down -= ratio * (n + 1) * (g * cos_ml + h * sin_ml) * p[(n, m)]

    psi = lat_c - lat
    return (north * math.cos(psi) - down * math.sin(psi), east,
            north * math.sin(psi) + down * math.cos(psi))


def elements(model, year, lat_deg, lon_deg):
    """Returns (declination deg, inclination deg, total intensity nT)."""
    x, y, z = field(model, year, lat_deg, lon_deg)
    h = math.hypot(x, y)
    return math.degrees(math.atan2(y, x)), math.degrees(math.atan2(z, h)), math.hypot(h, z)


def grids(model, year):
    """Returns the three grids of floats, rows south to north, columns west to east."""
    decl, incl, total = [], [], []
    for i in range(ROWS):
        lat = -90 + GRID_STEP_DEG * i
        lat = max(-90 + POLE_OFFSET_DEG, min(90 - POLE_OFFSET_DEG, lat))
        rows = ([], [], [])
        for j in range(COLUMNS):
            for row, value in zip(rows, elements(model, year, lat, -180 + GRID_STEP_DEG * j)):
                row.append(value)
        decl.append(rows[0])
        incl.append(rows[1])
        total.append(rows[2])
    return decl, incl, total


def float32(value):
    """The nearest single-precision float."""
    return struct.unpack("<f", struct.pack("<f", value))[0]


def float32_literal(value):
    """The shortest decimal text that reads back as the same single-precision float."""
    for digits in range(6, 10):
        text = f"{value:.{digits}g}"
        if float32(float(text)) == value:
            return text
    return repr(value)


def quantise(grid):
    """Returns (scale, integer grid) with the largest magnitude stored as 32767."""
    largest = max(abs(v) for row in grid for v in row)
    scale = float32(largest / INT16_MAX)
    counts = [[max(-INT16_MAX, min(INT16_MAX, math.floor(v / scale + 0.5))) for v in row] for row in grid]
    return scale, counts


def decimal_year(day):
    start = datetime.date(day.year, 1, 1)
    length = (datetime.date(day.year + 1, 1, 1) - start).days
    return day.year + (day - start).days / length


def render(model_name, year, tables):
    out = [
        "// Generated by tools/generate_magnetic_tables.py: do not edit.",
        f"// Model {model_name} sampled at epoch {year:.3f} on a 10-degree grid at the ellipsoid surface.",
        "// Rows: latitude -90 to 90 (south first); columns: longitude -180 to 180.",
        "// Value = stored count x scale.",
        "#pragma once",
        "",
        "#include <cstdint>",
        "",
        "namespace magnetic_tables",
        "{",
        "",
        f"static constexpr int kRows = {ROWS};",
        f"static constexpr int kColumns = {COLUMNS};",
    ]
    for name, unit, (scale, counts) in tables:
        out += ["", f"// {unit} per count",
                f"static constexpr float {name}_scale = {float32_literal(scale)}f;",
                f"static constexpr int16_t {name}_table[kRows][kColumns] = {{"]
        for i, row in enumerate(counts):
            values = ", ".join(f"{v:6d}" for v in row)
            out.append(f"\t/* lat {-90 + GRID_STEP_DEG * i:+3d} */ {{{values}}},")
        out.append("};")
    out += ["", "} // namespace magnetic_tables", ""]
    return "\n".join(out)


def generate(cof, year):
    model = read_cof(cof)
    decl, incl, total = grids(model, year)
    tables = [("declination", "degrees", quantise(decl)),
              ("inclination", "degrees", quantise(incl)),
              ("totalintensity", "nanotesla", quantise(total))]
    return render(model[0], year, tables)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cof", default=str(DEFAULT_COF), help="model coefficient file")
    parser.add_argument("--epoch", type=float, help="decimal year (default: today)")
    parser.add_argument("--output", default=str(DEFAULT_OUTPUT), help="header to write, '-' for stdout")
    args = parser.parse_args(argv)
    year = args.epoch if args.epoch is not None else round(decimal_year(datetime.date.today()), 3)
    text = generate(args.cof, year)
    if args.output == "-":
        sys.stdout.write(text)
    else:
        pathlib.Path(args.output).write_text(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
