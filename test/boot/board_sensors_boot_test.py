#!/usr/bin/env python3
"""The board's own sensors in the booted image, as a new user sees them: each driver's status and what
its topics carry against the world (level at rest on the field at 488 m)."""
import subprocess
import sys
import tempfile
import unittest

IMAGE = None
# the standard atmosphere at 488 m
PRESSURE_AT_FIELD = 101325.0 * (1.0 - 2.25577e-5 * 488.0) ** 5.25588
TEMPERATURE_AT_FIELD = 15.0 - 0.0065 * 488.0


def run_image(root, stdin, timeout=120):
    # the chips as the world's truth, without their planted errors
    return subprocess.run([IMAGE, "--root", root, "--pace", "0", "--ideal-sensors"], input=stdin, capture_output=True, text=True,
                          timeout=timeout)


def instances(out, topic):
    """The fields of each instance that `listener topic` printed, in order."""
    text = out.split("TOPIC: " + topic, 1)[1].split("nsh>", 1)[0]
    result = [] if "Instance 0:" in text else [{}]
    for line in text.splitlines():
        if line.startswith("Instance "):
            result.append({})
        elif ": " in line and result:
            name, _, value = line.strip().partition(": ")
            result[-1][name] = value
    return result


class BoardSensorsBootTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with tempfile.TemporaryDirectory() as root:
            p = run_image(root, "usleep 3000000\nms5611 status\nlistener sensor_baro\nrm3100 status\nlistener sensor_mag\n"
                          "icm20649 status\nlistener sensor_gyro\nlistener sensor_accel\n"
                          "board_adc status\nlistener adc_report\nlistener system_power\n")
        cls.out = p.stdout + p.stderr

    def test_barometers(self):
        out = self.out
        self.assertIn("ms5611 #0 on SPI bus 4", out)
        self.assertIn("ms5611 #1 on SPI bus 1", out)
        self.assertNotIn("nsh: ms5611: command not found", out)
        self.assertIn("Running on SPI Bus 4", out)
        self.assertIn("Running on SPI Bus 1", out)
        self.assertEqual(out.count("ms5611: com_err: 0 events"), 2, out)
        self.assertEqual(out.count("device:         ms5611"), 2, out)
        baros = instances(out, "sensor_baro")
        self.assertEqual(len(baros), 2, out)
        for baro, bus in zip(baros, (4, 1)):
            self.assertIn("Type: 0x3D, SPI:%d" % bus, baro["device_id"])
            # within the chip's noise at its oversampling
            self.assertAlmostEqual(float(baro["pressure"]), PRESSURE_AT_FIELD, delta=12.0, msg=baro)
            # the air, and the board warming up by a few tenths in the first seconds
            self.assertAlmostEqual(float(baro["temperature"]), TEMPERATURE_AT_FIELD, delta=0.5, msg=baro)
            self.assertEqual(baro["error_count"], "0")
            self.assertIn("(8860 us before timestamp)", baro["timestamp_sample"])

    def test_magnetometer(self):
        out = self.out
        self.assertIn("rm3100 #0 on SPI bus 4 rotation 8", out)
        self.assertNotIn("self test", out)
        for counter in ("reset: 1", "range error: 0", "bad transfer: 0"):
            self.assertIn("rm3100: %s events" % counter, out)
        mags = instances(out, "sensor_mag")
        self.assertGreaterEqual(len(mags), 1, out)
        mag = mags[0]
        self.assertIn("Type: 0x07, SPI:4", mag["device_id"])
        # the field of the field: about 0.48 gauss, 64 degrees down, a little east of north (level, facing north)
        x, y, z = (float(mag[a]) for a in "xyz")
        self.assertAlmostEqual(x, 0.215, delta=0.005, msg=mag)
        self.assertAlmostEqual(y, 0.014, delta=0.005, msg=mag)
        self.assertAlmostEqual(z, 0.433, delta=0.005, msg=mag)

    def test_wide_range_imu(self):
        out = self.out
        # both parts run: the bus-4 line of the board script (with -M) first
        self.assertIn("icm20649 #0 on SPI bus 4", out)
        self.assertIn("icm20649 #1 on SPI bus 1", out)
        for counter in ("bad register", "bad transfer", "FIFO empty", "FIFO overflow"):
            self.assertEqual(out.count("icm20649: %s: 0 events" % counter), 2, out)
        self.assertIn("icm20649: DRDY missed: 0 events", out)   # only the bus-1 part has the line
        self.assertEqual(len([g for g in instances(out, "sensor_gyro") if "Type: 0x25, SPI:4" in g.get("device_id", "")]), 1)
        gyros = [g for g in instances(out, "sensor_gyro") if "Type: 0x25, SPI:1" in g.get("device_id", "")]
        accels = [a for a in instances(out, "sensor_accel") if "Type: 0x25, SPI:1" in a.get("device_id", "")]
        self.assertEqual((len(gyros), len(accels)), (1, 1), out)
        # at rest within four sigma of the chip's noise over a read (0.0175 dps/sqrt(Hz) and 285 ug/sqrt(Hz)
        # at 9 kHz, 22 gyro and 11 accelerometer samples averaged: 0.0062 rad/s and 0.08 m/s^2)
        for axis in "xyz":
            self.assertAlmostEqual(float(gyros[0][axis]), 0.0, delta=0.025, msg=gyros[0])
        for axis, want in zip("xyz", (0.0, 0.0, -9.80665)):
            self.assertAlmostEqual(float(accels[0][axis]), want, delta=0.32, msg=accels[0])
        self.assertEqual(gyros[0]["samples"], "22")   # 400 Hz: 2444 us per read

    def test_board_adc(self):
        out = self.out
        self.assertNotIn("nsh: board_adc: command not found", out)
        self.assertIn("board_adc: sample: ", out)
        report = instances(out, "adc_report")[0]
        self.assertEqual(report["device_id"].split()[0], "4294967295")
        self.assertEqual(report["resolution"], "65536")
        self.assertIn("[4, 8, 13, 14, 15, 18, 20, -1, -1, -1, -1, -1, -1, -1, -1, -1]", report["channel_id"])
        # the world's full 4-cell battery on channel 14 through the board's divider (12.02)
        raw = [int(v) for v in report["raw_data"].strip("[]").split(",")]
        self.assertAlmostEqual(raw[3] * 3.3 / 65536 * 12.02, 16.8, delta=0.1, msg=report)
        power = instances(out, "system_power")[0]
        self.assertAlmostEqual(float(power["voltage5v_v"]), 5.0, delta=2 * 3.3 / 65536)
        self.assertEqual(power["usb_connected"], "1")
        self.assertEqual(power["brick_valid"], "3")   # both power modules


if __name__ == "__main__":
    IMAGE = sys.argv.pop(1)
    unittest.main()
