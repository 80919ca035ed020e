#!/usr/bin/env python3
"""Flights of the standard plane (airframe 2100) and the flying wing (3000) in the simulated world, judged
on the world's truth.

The vehicle is carried at 100 m and 15 m/s (the scenario's `air` line), armed from the shell, released
and flown by the scenario's sticks: in stabilized mode half roll stick banks it by half of
FW_MAN_R_MAX; in acro mode full roll stick rolls it at FW_ACRO_X_MAX; in position mode it holds its
altitude, the throttle stick's airspeed and a line over ground (in calm air and in a crosswind with
gusts); in altitude mode it holds its altitude through a full turn and climbs at FW_T_CLMB_R_SP with the
pitch stick pulled; with FW_THR_MAX 0.45 a commanded climb does not take it below its minimum airspeed;
a stall pulled at idle in stabilized mode is left again with the stick released.
"""
import math
import os
import re
import subprocess
import sys
import tempfile
import unittest

IMAGE = None


def run_image(root, stdin, scenario_text, timeout=300, airframe="2100"):
    path = os.path.join(root, "plane.scn")
    with open(path, "w") as f:
        f.write(scenario_text)
    return subprocess.run([IMAGE, "--root", os.path.join(root, "instance"), "--pace", "0", "--airframe", airframe,
                           "--vehicle-setup", "--scenario", path, "--truth", "flight.truth"],
                          input=stdin, capture_output=True, text=True, timeout=timeout)


def read_truth(root):
    with open(os.path.join(root, "instance", "flight.truth")) as f:
        lines = f.read().splitlines()
    columns = lines[0][1:].split()
    return [dict(zip(columns, map(float, line.split()))) for line in lines[1:]]


def roll_deg(s):
    qw, qx, qy, qz = s["qw"], s["qx"], s["qy"], s["qz"]
    return math.degrees(math.atan2(2 * (qw * qx + qy * qz), 1 - 2 * (qx * qx + qy * qy)))


def pitch_deg(s):
    qw, qx, qy, qz = s["qw"], s["qx"], s["qy"], s["qz"]
    return math.degrees(math.asin(max(-1.0, min(1.0, 2 * (qw * qy - qz * qx)))))


def between(truth, start_s, end_s):
    return [s for s in truth if start_s * 1e6 <= s["time_us"] <= end_s * 1e6]


def height(s):
    return -s["down_m"]


START_ALT_M = 488.0


def eas_to_tas(height_m):
    """The standard atmosphere's true airspeed per equivalent airspeed at a height over the start place."""
    t = 288.15 - 0.0065 * (START_ALT_M + height_m)
    rho = 101325.0 * (t / 288.15) ** 5.25588 / (287.05 * t)
    return math.sqrt(1.225 / rho)


def largest_line_offset(samples):
    """The largest distance of the track from the straight line between its first and last point (m)."""
    n0, e0 = samples[0]["north_m"], samples[0]["east_m"]
    dn, de = samples[-1]["north_m"] - n0, samples[-1]["east_m"] - e0
    length = math.hypot(dn, de)
    return max(abs((s["north_m"] - n0) * de - (s["east_m"] - e0) * dn) / length for s in samples)


def mean_over(samples, key, seconds):
    """Means of a column over consecutive spans of the given length (the truth is written at 50 Hz)."""
    n = max(1, int(seconds * 50))
    return [sum(s[key] for s in samples[i:i + n]) / n for i in range(0, len(samples) - n + 1, n)]


def climb_rate(samples):
    return -(samples[-1]["down_m"] - samples[0]["down_m"]) / ((samples[-1]["time_us"] - samples[0]["time_us"]) * 1e-6)


CARRIED = "vehicle plane\nair 100 15\nat 0 stick 0 0 0 0.6\nat 30 release\n"
# carried with the throttle stick in the middle: the trim airspeed in position and altitude mode
CARRIED_AT_TRIM = "air 100 15\nat 0 stick 0 0 0 0.5\nat 30 release\n"
POSITION_MODE = "usleep 20000000\ncommander mode posctl\ncommander arm\n"
TRIM_EAS = 15.0
STALL_ALPHA_DEG = 12.5


class FixedWingFlightTest(unittest.TestCase):
    def test_stabilized_half_roll_stick_banks_the_plane_22_5_degrees(self):
        with tempfile.TemporaryDirectory() as root:
            p = run_image(root, "usleep 20000000\ncommander mode stabilized\ncommander arm\nusleep 16000000\n"
                                "listener airspeed_validated\nusleep 24000000\n",
                          CARRIED + "at 40 stick 0.5 0 0 0.6\nat 52 stick 0 0 0 0.6\n")
            truth = read_truth(root)
        out = p.stdout + p.stderr
        self.assertIn("Armed by internal command", out)
        level = between(truth, 35, 40)
        self.assertTrue(level, out)
        self.assertLess(max(abs(roll_deg(s)) for s in level), 2.0, "wings level after the release")
        banked = [roll_deg(s) for s in between(truth, 44, 52)]
        self.assertGreater(min(banked), 20.5)
        self.assertLess(max(banked), 24.5)
        self.assertLess(max(abs(roll_deg(s)) for s in between(truth, 56, 60)), 2.0, "level again")
        # the pitot stays valid in steady flight and through the bank
        self.assertNotIn("Airspeed sensor failure", out)
        # the pitot's airspeed through the selector, against the world's
        m = re.search(r"airspeed_validated\n\s+timestamp: (\d+).*?true_airspeed_m_s: ([\d.]+)", out, re.S)
        self.assertIsNotNone(m, out)
        at = min(truth, key=lambda s: abs(s["time_us"] - int(m.group(1))))
        self.assertAlmostEqual(float(m.group(2)), at["airspeed_m_s"], delta=0.5)
        # the world's air data: flying near its trim airspeed, still high
        self.assertTrue(all(12.0 < s["airspeed_m_s"] < 19.0 for s in between(truth, 30, 60)))
        self.assertGreater(min(-s["down_m"] for s in between(truth, 30, 60)), 80.0)

    def test_acro_full_roll_stick_rolls_the_plane_at_90_degrees_a_second(self):
        # gain compression off: the stick's step would lower the gains for seconds
        with tempfile.TemporaryDirectory() as root:
            p = run_image(root, "param set FW_GC_EN 0\nusleep 20000000\ncommander mode acro\ncommander arm\n"
                                "usleep 16000000\n",
                          CARRIED + "at 32 stick 1 0 0 0.6\nat 33 stick 0 0 0 0.6\n")
            truth = read_truth(root)
        out = p.stdout + p.stderr
        self.assertIn("Armed by internal command", out)
        rolling = [math.degrees(s["p_rad_s"]) for s in between(truth, 32.4, 32.9)]
        self.assertTrue(rolling, out)
        self.assertGreater(min(rolling), 75.0)
        self.assertLess(max(rolling), 105.0)
        # centred stick: the roll stops (acro holds the attitude it has)
        self.assertLess(max(abs(math.degrees(s["p_rad_s"])) for s in between(truth, 33.5, 34.0)), 10.0)

    def assert_holds(self, truth, start_s, end_s, altitude_m, airspeed_m_s, track_m, airspeed_span_s=0.0):
        """Altitude about its mean, airspeed (true, or its means over spans) about the trim airspeed and the
        track about a straight line, over the window."""
        hold = between(truth, start_s, end_s)
        self.assertTrue(hold)
        mean_height = sum(height(s) for s in hold) / len(hold)
        self.assertGreater(mean_height, 95.0)
        heights = [height(s) - mean_height for s in hold]
        self.assertLess(max(abs(h) for h in heights), altitude_m, f"altitude {min(heights):.2f}..{max(heights):.2f} m")
        tas = TRIM_EAS * eas_to_tas(mean_height)
        speeds = mean_over(hold, "airspeed_m_s", airspeed_span_s) if airspeed_span_s else [s["airspeed_m_s"] for s in hold]
        self.assertLess(max(abs(v - tas) for v in speeds), airspeed_m_s,
                        f"airspeed {min(speeds):.2f}..{max(speeds):.2f} m/s against {tas:.2f}")
        offset = largest_line_offset(hold)
        self.assertLess(offset, track_m, f"track {offset:.2f} m off its line")

    def test_position_mode_holds_altitude_airspeed_and_track_then_altitude_mode_turns_and_climbs(self):
        with tempfile.TemporaryDirectory() as root:
            p = run_image(root, POSITION_MODE + "usleep 80000000\ncommander mode altctl\nusleep 60000000\n",
                          "vehicle plane\n" + CARRIED_AT_TRIM
                          + "at 105 stick 0.5 0 0 0.5\nat 130 stick 0 0 0 0.5\nat 135 stick 0 -1 0 0.5\n"
                          + "at 150 stick 0 0 0 0.5\n")
            truth = read_truth(root)
        out = p.stdout + p.stderr
        self.assertIn("Armed by internal command", out)
        self.assert_holds(truth, 45, 100, altitude_m=1.5, airspeed_m_s=1.0, track_m=3.0)
        # altitude mode: half roll stick banks it by half of FW_R_LIM; a full turn at the held altitude
        turn = between(truth, 107, 130)
        self.assertGreater(min(roll_deg(s) for s in turn), 20.0)
        held = height(between(truth, 104, 105)[0])
        self.assertLess(max(abs(height(s) - held) for s in turn), 2.0)
        yaw = [math.atan2(2 * (s["qw"] * s["qz"] + s["qx"] * s["qy"]), 1 - 2 * (s["qy"] ** 2 + s["qz"] ** 2))
               for s in turn]
        turned = sum(math.remainder(b - a, math.tau) for a, b in zip(yaw, yaw[1:]))
        self.assertGreater(math.degrees(turned), 360.0)
        # the pitch stick pulled fully: FW_T_CLMB_R_SP
        self.assertAlmostEqual(climb_rate(between(truth, 140, 150)), 3.0, delta=0.5)

    def test_position_mode_in_a_crosswind_with_gusts(self):
        # the air moves east at 5 m/s across the northward track; gusts of 1.5 m/s on each axis
        with tempfile.TemporaryDirectory() as root:
            p = run_image(root, POSITION_MODE + "usleep 80000000\n",
                          "vehicle plane\nwind 0 5\ngust 1.5 2\nseed 3\n" + CARRIED_AT_TRIM)
            truth = read_truth(root)
        self.assertIn("Armed by internal command", p.stdout + p.stderr)
        # The world's gusts blow on all three axes alike: a vertical gust of 1.5 m/s moves the plane with the
        # air, and the altitude loop (FW_T_ALT_TC 5 s) answers it over seconds, so the altitude wanders by
        # up to 8 m (over four seeds, 4 to 7.7 m); the airspeed's means over a second (what the controller
        # can answer) by up to 3.5 m/s (2 to 3.3). The line over ground is held within 5 m.
        self.assert_holds(truth, 45, 100, altitude_m=8.0, airspeed_m_s=3.5, track_m=5.0, airspeed_span_s=1.0)
        self.assertGreater(min(s["airspeed_m_s"] for s in between(truth, 32, 100)), 9.0)

    def test_the_flying_wing_in_position_mode(self):
        with tempfile.TemporaryDirectory() as root:
            p = run_image(root, POSITION_MODE + "usleep 80000000\n", "vehicle wing\n" + CARRIED_AT_TRIM,
                          airframe="3000")
            truth = read_truth(root)
        self.assertIn("Armed by internal command", p.stdout + p.stderr)
        self.assert_holds(truth, 45, 100, altitude_m=3.0, airspeed_m_s=1.5, track_m=3.0)

    def test_a_climb_without_the_throttle_for_it_keeps_the_airspeed(self):
        """FW_THR_MAX 0.45 is below the trim throttle: a 60 m climb commanded in altitude mode (pitch stick
        pulled for 20 s) trades airspeed until the energy controller's underspeed protection takes over.
        Its band begins 0.15 * FW_AIRSPD_TRIM below FW_AIRSPD_MIN (7.75 m/s): the equivalent airspeed stays
        within half a metre per second of that, clear of the stall."""
        with tempfile.TemporaryDirectory() as root:
            p = run_image(root, "param set FW_THR_MAX 0.45\nusleep 20000000\ncommander mode altctl\ncommander arm\n"
                                "usleep 38000000\nlistener tecs_status\nusleep 12000000\n",
                          "vehicle plane\n" + CARRIED_AT_TRIM + "at 40 stick 0 -1 0 0.5\nat 60 stick 0 0 0 0.5\n")
            truth = read_truth(root)
        out = p.stdout + p.stderr
        climb = between(truth, 40, 62)
        self.assertTrue(climb, out)
        slowest = min(s["airspeed_m_s"] / eas_to_tas(height(s)) for s in climb)
        self.assertGreaterEqual(slowest, 10.0 - 0.15 * TRIM_EAS - 0.5)
        self.assertLess(max(math.degrees(s["alpha_rad"]) for s in climb), STALL_ALPHA_DEG)
        m = re.search(r"underspeed_ratio: ([\d.]+)", out)
        self.assertIsNotNone(m, out)
        self.assertGreater(float(m.group(1)), 0.0)

    def test_a_stall_at_idle_is_left_when_the_stick_is_released(self):
        with tempfile.TemporaryDirectory() as root:
            p = run_image(root, "usleep 20000000\ncommander mode stabilized\ncommander arm\nusleep 40000000\n",
                          CARRIED + "at 38 stick 0 0 0 0\nat 40 stick 0 -1 0 0\nat 45 stick 0 0 0 0\n")
            truth = read_truth(root)
        self.assertIn("Armed by internal command", p.stdout + p.stderr)
        pulled = between(truth, 40, 45)
        self.assertGreater(max(math.degrees(s["alpha_rad"]) for s in pulled), STALL_ALPHA_DEG + 4.0, "stalled")
        released = between(truth, 45, 60)
        top = max(height(s) for s in between(truth, 40, 46))
        self.assertLess(top - min(height(s) for s in released), 40.0)
        level = between(truth, 50, 51)
        self.assertLess(max(abs(roll_deg(s)) for s in level), 5.0)
        self.assertLess(max(abs(pitch_deg(s)) for s in level), 10.0)
        self.assertLess(max(math.degrees(s["alpha_rad"]) for s in level), STALL_ALPHA_DEG)


if __name__ == "__main__":
    IMAGE = sys.argv.pop(1)
    unittest.main()
