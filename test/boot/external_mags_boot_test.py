#!/usr/bin/env python3
"""External magnetometers of the booted image: the start script's probes say nothing on the default
board; a placed unit is found by its driver, on the external bus, and publishes sensor_mag."""
import re
import subprocess
import sys
import tempfile
import unittest

IMAGE = None

# probed by rc.sensors; the commands not in the image yet say only that they are not found
PROBED = ("icm20948_i2c_passthrough", "hmc5883", "iis2mdc", "ist8308", "ist8310", "lis3mdl", "qmc5883l",
          "qmc5883p", "rm3100", "bmm350", "ak09916")
NOT_BUILT = ("icm20948_i2c_passthrough",)


def run_image(stdin, extra=()):
    with tempfile.TemporaryDirectory() as root:
        args = [IMAGE, "--root", root, "--pace", "0"] + list(extra)
        p = subprocess.run(args, input=stdin, capture_output=True, text=True, timeout=180)
    return p.stdout + p.stderr


def mag_instances(out):
    """The device ids of the sensor_mag instances the listener printed: (type, bus, address)."""
    return re.findall(r"device_id: \d+ \(Type: (0x[0-9A-F]+), (I2C|SPI):(\d) \((0x[0-9A-F]+)\)\)", out)


class ExternalMagsBootTest(unittest.TestCase):
    def test_probes_say_nothing_on_the_default_board(self):
        out = run_image("usleep 500000\n")
        lines = [l for l in out.splitlines() if any(re.search(r"\b%s\b" % name, l) for name in PROBED)]
        allowed = ["nsh: %s: command not found" % name for name in NOT_BUILT] + ["rm3100 #0 on SPI bus 4 rotation 8"]
        self.assertEqual([l for l in lines if l not in allowed], [], out)
        self.assertIn("nsh: icm20948_i2c_passthrough: command not found", lines)

    def test_each_probed_unit_is_found(self):
        units = (("ist8310", "0xE", "0x06"), ("ist8308", "0xC", "0x0B"), ("qmc5883l", "0xD", "0x08"),
                 ("qmc5883p", "0x2C", "0x0F"), ("ak09916", "0xC", "0x09"))
        # the drivers that count failed transfers otherwise
        others = (("bmm350", "0x14", "0xE5", "bmm350: bad read"), ("hmc5883", "0x1E", "0x01", "hmc5883: com_err"),
                  ("lis3mdl", "0x1E", "0x05", "lis3mdl: comms_errors"), ("iis2mdc", "0x1E", "0x0E", "iis2mdc_comms_errors"))
        for name, address, devtype, errors in [u + ("%s: bad transfer" % u[0],) for u in units] + list(others):
            with self.subTest(name):
                out = run_image("usleep 1000000\nlistener sensor_mag\n%s status\n" % name, ["--external", name])
                started = [l for l in out.splitlines() if " on I2C bus " in l and not l.startswith("rgbled")]
                self.assertEqual(started, ["%s #0 on I2C bus 1 (external) address %s" % (name, address)], out)
                self.assertIn((devtype, "I2C", "1", "0x%02X" % int(address, 16)), mag_instances(out), out)
                self.assertIn("%s: 0 events" % errors, out)

    def test_lis3mdl_at_its_other_address_is_found_by_the_second_probe(self):
        out = run_image("usleep 1000000\nlistener sensor_mag\n", ["--external", "lis3mdl_1c"])
        started = [l for l in out.splitlines() if " on I2C bus " in l and not l.startswith("rgbled")]
        self.assertEqual(started, ["lis3mdl #0 on I2C bus 1 (external) address 0x1C"], out)
        self.assertIn(("0x05", "I2C", "1", "0x1C"), mag_instances(out), out)

    def test_units_the_script_does_not_probe_start_by_hand(self):
        out = run_image("usleep 500000\nmmc5983ma -X start\nusleep 500000\nlistener sensor_mag\nmmc5983ma status\n",
                        ["--external", "mmc5983ma"])
        self.assertIn("mmc5983ma #0 on I2C bus 1 (external) address 0x30", out)
        self.assertIn(("0x0D", "I2C", "1", "0x30"), mag_instances(out), out)
        self.assertIn("mmc5983ma_comms_errors: 0 events", out)

        out = run_image("usleep 500000\naf9838 -X -q start\nusleep 500000\nlistener sensor_mag\naf9838 status\n",
                        ["--external", "af9838"])
        self.assertIn("af9838 #0 on I2C bus 1 (external) address 0xC", out)
        self.assertIn(("0x10", "I2C", "1", "0x0C"), mag_instances(out), out)
        self.assertIn("AF9838 @ I2C addr 0x0c, running=1", out)

        # SPI only, and the board has no slot for it
        out = run_image("usleep 500000\nlsm303agr -s start\n")
        self.assertIn("lsm303agr: no instance started (no device on bus?)", out)

        # the IST8310 probe leaves the AK8963 at 0x0C alone
        out = run_image("usleep 500000\nak8963 -X start\nbmm150 -X start\nusleep 1500000\nlistener sensor_mag\n"
                        "ak8963 status\n", ["--external", "ak8963", "--external", "bmm150"])
        self.assertIn("ak8963 #0 on I2C bus 1 (external) address 0xC", out)
        self.assertIn("bmm150 #0 on I2C bus 1 (external) address 0x10", out)
        instances = mag_instances(out)
        self.assertIn(("0x04", "I2C", "1", "0x0C"), instances, out)
        self.assertIn(("0x43", "I2C", "1", "0x10"), instances, out)
        self.assertIn("ak8963: bad register: 0 events", out)


if __name__ == "__main__":
    IMAGE = sys.argv.pop(1)
    unittest.main()
