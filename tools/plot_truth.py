#!/usr/bin/python3
"""Draws a flight from the world's truth log: height, horizontal track, attitude and motor commands.

usage: plot_truth.py TRUTH_FILE [PICTURE.png]

Uses Debian's matplotlib (python3-matplotlib, installed by tools/setup.sh), hence the Debian
interpreter in the first line.
"""
import math
import sys


def read_truth(path):
    columns = None
    rows = []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            if line.startswith("#"):
                columns = line[1:].split()
                continue
            values = line.split()
            if not values:
                continue
            if columns is None or len(values) != len(columns):
                raise ValueError(f"{path}: line {number}: expected {len(columns or [])} values")
            rows.append([float(v) for v in values])
    if columns is None:
        raise ValueError(f"{path}: no header line")
    return {name: [r[i] for r in rows] for i, name in enumerate(columns)}


def euler_deg(qw, qx, qy, qz):
    roll = math.atan2(2 * (qw * qx + qy * qz), 1 - 2 * (qx * qx + qy * qy))
    pitch = math.asin(max(-1.0, min(1.0, 2 * (qw * qy - qz * qx))))
    yaw = math.atan2(2 * (qw * qz + qx * qy), 1 - 2 * (qy * qy + qz * qz))
    return tuple(math.degrees(a) for a in (roll, pitch, yaw))


def plot(truth, out):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    t = [v * 1e-6 for v in truth["time_us"]]
    fig, ax = plt.subplots(2, 2, figsize=(12, 8))
    ax[0][0].plot(t, [-d for d in truth["down_m"]])
    ax[0][0].set(title="height", xlabel="s", ylabel="m")
    ax[0][1].plot(truth["east_m"], truth["north_m"])
    ax[0][1].set(title="horizontal track", xlabel="east m", ylabel="north m")
    ax[0][1].axis("equal")
    angles = [euler_deg(*q) for q in zip(truth["qw"], truth["qx"], truth["qy"], truth["qz"])]
    for i, name in enumerate(("roll", "pitch", "yaw")):
        ax[1][0].plot(t, [a[i] for a in angles], label=name)
    ax[1][0].set(title="attitude", xlabel="s", ylabel="deg")
    ax[1][0].legend()
    for name in sorted(k for k in truth if k.startswith("motor")):
        ax[1][1].plot(t, truth[name], label=name)
    ax[1][1].set(title="motor commands", xlabel="s", ylim=(-0.05, 1.05))
    ax[1][1].legend()
    for a in ax.flat:
        a.grid(True)
    fig.tight_layout()
    fig.savefig(out)


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    out = argv[2] if len(argv) == 3 else argv[1] + ".png"
    try:
        truth = read_truth(argv[1])
    except (OSError, ValueError) as e:
        print(e, file=sys.stderr)
        return 1
    plot(truth, out)
    print(out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
