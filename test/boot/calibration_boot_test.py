#!/usr/bin/env python3
"""The sensor calibrations of a new instance with planted errors, driven by --hand auto: gyro, accel (six
sides), level and mag each end in "[cal] calibration done: <sensor>", and the saved parameters undo the
errors planted in the chips (planted_errors.txt). A third life on a scenario that unplugs the battery and
blows into the pitot: the barometers read the GNSS altitude, the analog pitot's zero is found and a pitot
blown into its static port fails with the offset back at 0, and the ESCs learn their range from the pulses
of the ESC calibration once the battery is plugged in."""
import math
import os
import re
import subprocess
import sys
import tempfile
import unittest

IMAGE = None
# the planted errors' IMUs by their device ids: ICM-20602 on SPI 4, ICM-20649 on SPI 1 and on SPI 4
IMU_IDS = {0x380022: 0, 0x25000A: 1, 0x250022: 2}

# each calibration with the virtual time it is given, in two lives of the image: the estimator starts
# anew on the calibrated accelerometers before the level is taken from its attitude
LIVES = ((("gyro", 15), ("accel", 60)), (("level", 30), ("mag", 150)))
RUNS = LIVES[0] + LIVES[1]
# set in the first life for the third: motors on AUX 1-4 (disarmed at 900 us, told apart from the ESC
# calibration's bottom) and the analog pitot at 1000 Pa per volt
SETUP = "".join("param set PWM_AUX_FUNC%d %d\nparam set PWM_AUX_DIS%d 900\n" % (n, 100 + n, n) for n in range(1, 5)) \
    + "param set SENS_DPRES_ANSC 1000\n"
ANSC = 1000.0
PITOT_ZERO_V = 2.5   # the analog pitot's nominal output at no pressure
MOTOR_PIN = "PE14"   # AUX 1
# the third life: the battery unplugged from the start and plugged in during the ESC calibration; the
# pitot blown into during the first airspeed calibration's blow phase, into its static port during the
# second's
BATTERY_ON_S = 44.0
SCENARIO = "at 0 battery off\nat 17 pitot 150\nat 20 pitot 0\nat 31 pitot -150\nat 34 pitot 0\nat %g battery on\n" \
    % BATTERY_ON_S
# the barometers and the GNSS receiver sampled through the baro calibration's 3 s
THIRD = "usleep 5000000\ncommander calibrate baro\n" \
    + "listener sensor_gps\nlistener sensor_baro\nusleep 20000\n" * 150 \
    + "usleep 3000000\nparam show CAL_BARO*\n" \
    + "commander calibrate airspeed\nusleep 13000000\nparam show SENS_DPRES_OFF\n" \
    + "commander calibrate airspeed\nusleep 14000000\nparam show SENS_DPRES_OFF\n" \
    + "commander calibrate esc\nusleep 16000000\nparam show PWM_AUX_M*\n"


def planted(root):
    values = {}
    with open(os.path.join(root, "planted_errors.txt")) as f:
        for line in f:
            name, *numbers = line.split()
            values[name] = [float(v) for v in numbers]
    return values


def params(out):
    return {m.group(1): float(m.group(2)) for m in re.finditer(r"\s([A-Z0-9_]+) \[\d+,\d+\] : (-?[\d.]+)", out)}


def baro_altitude(pressure):
    """The altitude (m) of a pressure (Pa) in the standard atmosphere, as the system computes it."""
    return (288.15 * (pressure / 101325.0) ** 0.19029434 - 288.15) / -0.0065


def read_probe(path):
    """Per pin, the (time_us, high_us) lines in time order."""
    lines = {}
    with open(path) as f:
        for line in f:
            t, pin, _, high, _ = line.split()
            lines.setdefault(pin, []).append((int(t), float(high)))
    for v in lines.values():
        v.sort()
    return lines


def vector(p, prefix, what):
    return [p[prefix + axis + what] for axis in "XYZ"]


def apply(m, v):
    return [sum(m[i][k] * v[k] for k in range(3)) for i in range(3)]


def norm(v):
    return math.sqrt(sum(x * x for x in v))


class CalibrationJudgments:
    """What the calibrations under the hand show: their texts (out) and saved parameters (params) judged
    on the errors planted in the chips (planted)."""

    def test_each_calibration_is_done(self):
        for sensor, _ in RUNS:
            self.assertIn("[cal] calibration started: 2 " + sensor, self.out)
            self.assertIn("[cal] calibration done: " + sensor, self.out)
        self.assertNotIn("[cal] calibration failed", self.out)
        # the six sides in the order the hand takes them, with their progress
        accel = self.out.split("calibration started: 2 accel")[1].split("calibration done: accel")[0]
        detected = re.findall(r"\[cal\] (\w+) orientation detected", accel)
        self.assertEqual(detected[::2], ["back", "front", "left", "right", "up", "down"])
        self.assertEqual(re.findall(r"\[cal\] progress <(\d+)>", accel), ["17", "34", "51", "68", "85", "102"])
        mag = self.out.split("calibration started: 2 mag")[1]
        self.assertEqual(mag.count("[cal] Rotate vehicle"), 6)

    def slots(self, sensor):
        """(slot prefix, planted IMU) of each calibrated IMU."""
        found = [("CAL_%s%d_" % (sensor, n), IMU_IDS.get(int(self.params.get("CAL_%s%d_ID" % (sensor, n), 0))))
                 for n in range(4)]
        found = [(prefix, i) for prefix, i in found if i is not None]
        self.assertEqual(sorted(i for _, i in found), [0, 1, 2], self.params)
        return found

    def test_gyro_offsets_undo_the_bias(self):
        for prefix, i in self.slots("GYRO"):
            got = vector(self.params, prefix, "OFF")
            for g, want in zip(got, self.planted["imu%d_gyro_bias" % i]):
                self.assertAlmostEqual(g, want, delta=math.radians(0.05), msg=(i, got))

    def test_accel_offsets_and_scales_undo_the_errors(self):
        for prefix, i in self.slots("ACC"):
            offsets = vector(self.params, prefix, "OFF")
            scales = vector(self.params, prefix, "SCALE")
            for got, want in zip(offsets, self.planted["imu%d_accel_offset" % i]):
                self.assertAlmostEqual(got, want, delta=0.03, msg=(i, offsets))
            for got, planted_scale in zip(scales, self.planted["imu%d_accel_scale" % i]):
                self.assertAlmostEqual(got * planted_scale, 1.0, delta=0.003, msg=(i, scales))

    def test_level_offsets_undo_the_board_tilt(self):
        roll, pitch = self.planted["tilt"]
        self.assertAlmostEqual(self.params["SENS_BOARD_X_OFF"], math.degrees(roll), delta=0.1)
        self.assertAlmostEqual(self.params["SENS_BOARD_Y_OFF"], math.degrees(pitch), delta=0.1)

    def test_mag_calibration_corrects_the_field_over_a_turn(self):
        p, e = self.params, self.planted
        offset = vector(p, "CAL_MAG0_", "OFF")
        d, o = vector(p, "CAL_MAG0_", "SCALE"), vector(p, "CAL_MAG0_", "ODIAG")
        s = [[d[0], o[0], o[1]], [o[0], d[1], o[2]], [o[1], o[2], d[2]]]
        soft = [e["mag_soft_iron%d" % r] for r in range(3)]
        strength = 0.5   # gauss, about the field's
        # the field in the board's axes over a turn at the field's inclination, and upside down
        for k in range(24):
            heading = math.radians(15 * k)
            for down in (0.8, -0.8):
                f = [strength * 0.6 * math.cos(heading), strength * 0.6 * math.sin(heading), strength * down]
                raw = [a + b for a, b in zip(apply(soft, f), e["mag_hard_iron"])]
                corrected = apply(s, [a - b for a, b in zip(raw, offset)])
                self.assertAlmostEqual(norm(corrected) / norm(f), 1.0, delta=0.01, msg=(k, corrected, f))
                cos = sum(a * b for a, b in zip(corrected, f)) / (norm(corrected) * norm(f))
                self.assertLess(math.degrees(math.acos(min(1.0, cos))), 1.0, msg=(k, corrected, f))


class CalibrationBootTest(CalibrationJudgments, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = ""
        with tempfile.TemporaryDirectory() as root:
            for runs in LIVES:
                stdin = (SETUP if runs is LIVES[0] else "") + "usleep 5000000\n"
                for sensor, seconds in runs:
                    stdin += "commander calibrate %s\nusleep %d\n" % (sensor, seconds * 1000000)
                stdin += "param show CAL_*\nparam show SENS_BOARD*\n"
                p = subprocess.run([IMAGE, "--root", root, "--pace", "0", "--airframe", "4001", "--hand", "auto"],
                                   input=stdin, capture_output=True, text=True, timeout=600)
                cls.out += p.stdout + p.stderr
            scenario, probe = os.path.join(root, "scenario.txt"), os.path.join(root, "probe.txt")
            with open(scenario, "w") as f:
                f.write(SCENARIO)
            p = subprocess.run([IMAGE, "--root", root, "--pace", "0", "--hand", "auto", "--scenario", scenario,
                                "--pin-probe", probe], input=THIRD, capture_output=True, text=True, timeout=600)
            cls.third = p.stdout + p.stderr
            cls.probe = read_probe(probe)
            cls.planted = planted(root)
        cls.params = params(cls.out)
        cls.third_params = params(cls.third)

    def test_baro_offsets_make_the_barometers_read_the_gnss_altitude(self):
        out, p = self.third, self.third_params
        self.assertIn("[cal] calibration done: baro", out)
        gnss = {int(t): float(a) for t, a in
                re.findall(r"sensor_gps\n\s+timestamp: (\d+).*?altitude_msl_m: (-?[\d.]+)", out, re.S)}
        baro = {(int(t), int(d)): float(v) for t, d, v in
                re.findall(r"timestamp: (\d+)[^\n]*\n[^\n]*\n\s+device_id: (\d+) \(Type[^\n]*\n\s+pressure: ([\d.]+)", out)}
        self.assertGreater(len(gnss), 10)
        mean_altitude = sum(gnss.values()) / len(gnss)
        for n in range(2):
            device, offset = int(p["CAL_BARO%d_ID" % n]), p["CAL_BARO%d_OFF" % n]
            samples = [v for (_, d), v in baro.items() if d == device]
            self.assertGreater(len(samples), 100, device)
            pressure = sum(samples) / len(samples)
            # the calibration stops within 0.1 m (the mean of the samples seen here is good to a few cm)
            self.assertAlmostEqual(baro_altitude(pressure - offset), mean_altitude, delta=0.1, msg=(n, offset))
            self.assertGreater(abs(baro_altitude(pressure) - mean_altitude), 0.5, "the planted error is found")
        # the two offsets differ as the planted errors do
        self.assertAlmostEqual(p["CAL_BARO0_OFF"] - p["CAL_BARO1_OFF"],
                               self.planted["baro0_offset"][0] - self.planted["baro1_offset"][0], delta=2.5)

    def test_airspeed_offset_is_the_pitot_zero_and_a_reversed_pitot_fails(self):
        out = self.third
        offsets = [float(v) for v in re.findall(r"SENS_DPRES_OFF \[\d+,\d+\] : (-?[\d.]+)", out)]
        self.assertEqual(len(offsets), 2, offsets)
        first, second = out.split("[cal] calibration started: 2 airspeed")[1:3]
        self.assertIn("[cal] Positive pressure: OK", first)
        self.assertIn("[cal] calibration done: airspeed", first)
        self.assertAlmostEqual(offsets[0], ANSC * (PITOT_ZERO_V + self.planted["pitot_zero_offset"][0]), delta=0.5)
        # blown into the static port
        second = second.split("[cal] calibration started: 2 esc")[0]
        for text in ("[cal] Negative pressure difference detected (", "[cal] Swap static and dynamic ports or set SENS_DPRES_REV",
                     "[cal] progress <0>", "[cal] calibration failed: airspeed"):
            self.assertIn(text, second)
        self.assertNotIn("[cal] calibration done: airspeed", second)
        self.assertEqual(offsets[1], 0.0)

    def test_escs_learn_the_range_of_the_esc_calibration(self):
        out, p = self.third, self.third_params
        self.assertIn("[cal] Connect battery now", out)
        self.assertIn("[cal] Battery connected", out)
        self.assertIn("[cal] calibration done: esc", out)
        pulses = self.probe[MOTOR_PIN]
        on_us = BATTERY_ON_S * 1e6
        top = [t for t, high in pulses if abs(high - 2000) < 1]
        bottom = [t for t, high in pulses if t > top[-1] and abs(high - 1000) < 1]
        # top until 3 s after the battery is plugged in, then the bottom for 5 s, then disarmed
        self.assertLess(top[0], on_us - 1e6)
        self.assertAlmostEqual((top[-1] - on_us) * 1e-6, 3.0, delta=0.3)
        self.assertAlmostEqual((bottom[-1] - bottom[0]) * 1e-6, 5.0, delta=0.3)
        self.assertEqual([high for t, high in pulses if t > bottom[-1]][:1], [900.0])
        # the calibration drives the outputs' minimum and maximum as 1000 and 2000 us, the range an ESC
        # takes; the motors' own range lies inside it
        for n in range(1, 5):
            learnt = re.search(r"pwm esc %d: range (\d+)\.\.(\d+) us learnt" % n, out)
            self.assertIsNotNone(learnt, n)
            self.assertAlmostEqual(float(learnt.group(1)), 1000.0, delta=5)
            self.assertAlmostEqual(float(learnt.group(2)), 2000.0, delta=5)
            self.assertLessEqual(float(learnt.group(1)), p["PWM_AUX_MIN%d" % n])
            self.assertGreaterEqual(float(learnt.group(2)), p["PWM_AUX_MAX%d" % n])



class VehicleSetupBootTest(CalibrationJudgments, unittest.TestCase):
    """--vehicle-setup on a new instance: the calibrations run with the hand in setup lives whose texts go to
    vehicle_setup.log, then the first normal start takes the console's input; a second start sets up
    nothing."""

    @classmethod
    def setUpClass(cls):
        with tempfile.TemporaryDirectory() as root:
            args = [IMAGE, "--root", root, "--pace", "0", "--airframe", "4001", "--vehicle-setup"]
            p = subprocess.run(args, input="usleep 3000000\nparam show CAL_*\nparam show SENS_BOARD*\n",
                               capture_output=True, text=True, timeout=600)
            cls.console = p.stdout + p.stderr
            cls.code = p.returncode
            log = os.path.join(root, "vehicle_setup.log")
            with open(log) as f:
                cls.out = f.read()
            again = subprocess.run(args, input="", capture_output=True, text=True, timeout=600)
            cls.again = again.stdout + again.stderr
            with open(log) as f:
                cls.log_after = f.read()
            cls.planted = planted(root)
        cls.params = params(cls.console)

    def test_the_setup_lives_talk_to_their_log_and_the_console_is_the_normal_start(self):
        self.assertEqual(self.code, 0, self.console[-3000:])
        self.assertIn("[cal] calibration done: baro", self.out)
        self.assertEqual(self.out.count("Reboot NOW."), 2)
        self.assertNotIn("[cal]", self.console)
        # one start on the console, and it ran the commands
        self.assertEqual(self.console.count("HW arch: "), 1)
        self.assertEqual(self.out.count("HW arch: "), 2)
        self.assertIn("CAL_GYRO0_ID", self.console)

    def test_baro_offsets_differ_as_the_planted_errors_do(self):
        self.assertAlmostEqual(self.params["CAL_BARO0_OFF"] - self.params["CAL_BARO1_OFF"],
                               self.planted["baro0_offset"][0] - self.planted["baro1_offset"][0], delta=2.5)

    def test_a_second_start_sets_up_nothing(self):
        self.assertEqual(self.log_after, self.out)
        self.assertNotIn("vehicle setup", self.again)


if __name__ == "__main__":
    IMAGE = sys.argv.pop(1)
    unittest.main()
