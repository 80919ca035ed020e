#!/usr/bin/env python3
"""The sensors hub in the booted image: status, and the rates of its topics on the quad airframe."""
import subprocess
import sys
import tempfile
import unittest

IMAGE = None


def run_image(root, stdin, args=(), timeout=120):
    return subprocess.run([IMAGE, "--root", root, "--pace", "0", *args], input=stdin, capture_output=True,
                          text=True, timeout=timeout)


def rates(out):
    """The RATE column of the last vidi top table, by topic and instance."""
    table = {}
    for line in out.splitlines():
        cols = line.strip("\x1b[K").split()
        if len(cols) >= 4 and cols[1].isdigit() and cols[3].isdigit():
            table[(cols[0], int(cols[1]))] = int(cols[3])
    return table


class SensorsBootTest(unittest.TestCase):
    def test_status_and_rates_on_the_quad(self):
        with tempfile.TemporaryDirectory() as root:
            imu = "listener vehicle_imu -i 0\nusleep 9000\n" * 20
            p = run_image(root, "usleep 3000000\nsensors status\ngyro_calibration status\nlistener vehicle_imu\n" + imu
                          + "vidi top -a -1\n", args=("--airframe", "4001"))
        out = p.stdout + p.stderr
        self.assertNotIn("nsh: sensors: command not found", out)
        self.assertNotIn("nsh: gyro_calibration: command not found", out)
        self.assertIn("[vehicle_imu] 0 - Accel: ", out)
        self.assertIn("[vehicle_angular_velocity] selected sensor: ", out)
        self.assertIn("rate: 8000.0 Hz FIFO", out)
        self.assertIn("selected gyro: ", out)
        self.assertIn("gyro_calibration: calibration updated: ", out)
        self.assertIn("TOPIC: vehicle_imu", out)
        # four samples of 1250 us; a callout due within the timer's 50 us minimum of another one
        # (the heater's PWM, the co-processor's cycle) runs up to 50 us late, and the next interval is
        # that much shorter, so on average they keep 5000 us
        dts = [int(v.split()[0]) for v in out.split("delta_angle_dt: ")[4:]]   # after the listing of all three
        self.assertEqual(len(dts), 20, out)
        self.assertGreater(dts.count(5000), len(dts) * 0.4, dts)
        self.assertAlmostEqual(sum(dts) / len(dts), 5000, delta=10, msg=dts)
        for dt in dts:
            self.assertAlmostEqual(dt, 5000, delta=50, msg=dts)
        table = rates(out)
        for topic, rate in (("vehicle_imu", 200), ("sensor_combined", 200), ("vehicle_acceleration", 200),
                            ("vehicle_angular_velocity", 800)):
            self.assertIn((topic, 0), table, out)
            self.assertAlmostEqual(table[(topic, 0)], rate, delta=rate * 0.02, msg=topic)

    def test_air_data_magnetometer_and_battery_on_the_world(self):
        with tempfile.TemporaryDirectory() as root:
            p = run_image(root, "usleep 4000000\nlistener vehicle_air_data\nlistener vehicle_magnetometer\n"
                                "listener battery_status\nmag_bias_estimator status\nvidi top -a -1\n",
                          args=("--airframe", "4001"))
        out = p.stdout + p.stderr
        for command in ("mag_bias_estimator", "battery_status"):
            self.assertNotIn("nsh: %s: command not found" % command, out)
        self.assertIn("TOPIC: vehicle_air_data", out)
        altitude = float(out.split("baro_alt_meter: ")[1].split()[0])
        self.assertAlmostEqual(altitude, 488.0, delta=2.0)   # the field's altitude, standard QNH
        self.assertIn("TOPIC: vehicle_magnetometer", out)
        field = [float(v) for v in out.split("magnetometer_ga: [")[1].split("]")[0].split(",")]
        self.assertAlmostEqual(sum(v * v for v in field) ** 0.5, 0.48, delta=0.1)   # Gauss near Zurich
        self.assertIn("TOPIC: battery_status", out)
        table = rates(out)
        self.assertAlmostEqual(table.get(("vehicle_magnetometer", 0), 0), 15, delta=2, msg=out)


if __name__ == "__main__":
    IMAGE = sys.argv.pop(1)
    unittest.main()
