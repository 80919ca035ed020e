#!/usr/bin/env python3
"""The start script on the simulated board: which commands rcS runs for each configuration."""
import os
import pathlib
import struct
import subprocess
import sys
import tempfile
import unittest

IMAGE = None
FRAM_SIZE = 32768


def names(document):
    """The element names of a flat BSON document of int32 and double values."""
    out, pos = [], 4
    while document[pos] != 0:
        end = document.index(b"\x00", pos + 1)
        out.append(document[pos + 1:end].decode())
        pos = end + 1 + (4 if document[pos] == 0x10 else 8)
    return out


def bson(values):
    """A flat BSON document of int32 and double values."""
    body = b""
    for name, value in values.items():
        if isinstance(value, float):
            body += b"\x01" + name.encode() + b"\x00" + struct.pack("<d", value)
        else:
            body += b"\x10" + name.encode() + b"\x00" + struct.pack("<i", value)
    return struct.pack("<i", len(body) + 5) + body + b"\x00"


class Boot:
    def __init__(self, params=None, fram=None, backup=None, sd_files=None, sdcard=True, stdin=""):
        self.dir = tempfile.TemporaryDirectory()
        root = pathlib.Path(self.dir.name)
        (root / "fs").mkdir()
        (root / "sdcard").mkdir()
        image = fram if fram is not None else (bson(params) if params is not None else b"")
        (root / "fs" / "mtd_params").write_bytes(image + b"\x00" * (FRAM_SIZE - len(image)))
        if backup is not None:
            (root / "sdcard" / "parameters_backup.bson").write_bytes(bson(backup))
        for name, text in (sd_files or {}).items():
            path = root / "sdcard" / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        args = [IMAGE, "--root", str(root), "--pace", "0", "--trace"]
        if not sdcard:
            args.append("--no-sdcard")
        proc = subprocess.run(args, input=stdin, capture_output=True, text=True, timeout=120)
        self.output = proc.stdout + proc.stderr
        self.commands = [line[2:] for line in self.output.splitlines() if line.startswith("+ ")]
        self.sd_names = sorted(str(p.relative_to(root / "sdcard")) for p in (root / "sdcard").rglob("*"))
        backup_file = root / "sdcard" / "parameters_backup.bson"
        self.backup_after = backup_file.read_bytes() if backup_file.exists() else None
        self.dir.cleanup()

    def index(self, command):
        for i, c in enumerate(self.commands):
            if c == command or c.startswith(command + " "):
                return i
        raise AssertionError(f"{command!r} not run; ran: {self.commands}")

    def ran(self, command):
        try:
            self.index(command)
            return True
        except AssertionError:
            return False


VERSION = {"SYS_PARAM_VER": 1}


class StartScriptTest(unittest.TestCase):
    def assert_order(self, boot, *commands):
        positions = [boot.index(c) for c in commands]
        self.assertEqual(positions, sorted(positions), commands)

    def test_quad_x(self):
        b = Boot(params={"SYS_AUTOSTART": 4001, **VERSION})
        self.assertIn("Loading airframe: /etc/init.d/airframes/4001_quad_x", b.output)
        self.assertTrue(b.ran("param set-default CA_ROTOR_COUNT 4"))
        self.assertTrue(b.ran("param set-default MAV_TYPE 2"))
        self.assert_order(b, "ver all", "mount -t vfat /dev/mmcsd0 /fs/microsd", "hardfault_log check",
                          "param select /fs/mtd_params", "param import", "param select-backup",
                          ". /etc/init.d/rc.board_arch_defaults", ". /etc/init.d/rc.board_defaults",
                          ". /etc/init.d/airframes/4001_quad_x", "tone_alarm start", "dataman start",
                          "send_event start", "load_mon start", "board_adc start",
                          "icm20602 -s -b 4 -R 0 start", "sensors start", "ekf2 start", "rc_update start",
                          "commander start", "dshot start", "pwm_out start", "control_allocator start",
                          "mc_rate_control start", "mc_att_control start", "flight_mode_manager start",
                          "mc_pos_control start", "land_detector start multicopter", "gps start -d /dev/ttyS2",
                          "mavlink start -d /dev/ttyS0", "rc_input start", "navigator start", "logger start",
                          "mavlink boot_complete")
        self.assertFalse(b.ran("fw_rate_control start"))
        self.assertEqual(b.commands[-1], "mavlink boot_complete")
        # the board has no calibration store: nothing said about it
        self.assertNotIn("[bsondump]", b.output)
        self.assertNotIn("mtd_caldata size", b.output)
        self.assertFalse(b.ran("bsondump docsize /fs/mtd_caldata"))
        mav = b.commands[b.index("mavlink start -d /dev/ttyS0 -b p:SER_TEL1_BAUD -m p:MAV_0_MODE -r p:MAV_0_RATE")]
        self.assertTrue(mav.endswith(" -x"), mav)

    def test_standard_vtol(self):
        b = Boot(params={"SYS_AUTOSTART": 13000, **VERSION})
        self.assertIn("Loading airframe: /etc/init.d/airframes/13000_generic_vtol_standard", b.output)
        self.assert_order(b, ". /etc/init.d/rc.vtol_defaults", ". /etc/init.d/rc.mc_defaults",
                          "param set-default VT_TYPE 2", "control_allocator start", "vtol_att_control start",
                          "mc_rate_control start vtol", "fw_rate_control start vtol", "land_detector start vtol")

    def test_wing(self):
        b = Boot(params={"SYS_AUTOSTART": 3000, **VERSION})
        self.assertIn("Loading airframe: /etc/init.d/airframes/3000_generic_wing", b.output)
        self.assert_order(b, ". /etc/init.d/rc.fw_defaults", "param set-default CA_SV_CS_COUNT 2",
                          "fw_rate_control start", "fw_att_control start", "airspeed_selector start",
                          "land_detector start fixedwing")
        self.assertFalse(b.ran("mc_rate_control start"))

    def test_land_detector_per_vehicle_class(self):
        cases = {4001: "multicopter", 16001: "multicopter", 2100: "fixedwing", 3000: "fixedwing",
                 13000: "vtol", 13030: "vtol", 13100: "vtol", 13200: "vtol"}
        for airframe, mode in cases.items():
            with self.subTest(airframe=airframe):
                b = Boot(params={"SYS_AUTOSTART": airframe, **VERSION}, stdin="land_detector status\n")
                self.assertEqual([c for c in b.commands if c.startswith("land_detector start")],
                                 [f"land_detector start {mode}"])
                self.assertIn(f"running ({mode})", b.output)

    def test_unknown_airframe(self):
        b = Boot(params={"SYS_AUTOSTART": 1234, **VERSION})
        self.assertIn("ERROR [init] No airframe file found for SYS_AUTOSTART value", b.output)
        self.assert_order(b, "param set SYS_AUTOSTART 0", "tune_control play error", "commander start")
        self.assertIn("No autostart ID found", b.output)
        self.assertFalse(b.ran("control_allocator start"))

    def test_default_parameters_reset_the_version(self):
        b = Boot()
        self.assertIn("ERROR [init] param import failed", b.output)
        self.assertIn("Switched to different parameter version. Resetting parameters.", b.output)
        self.assert_order(b, "param set SYS_PARAM_VER 1", "param set SYS_AUTOCONFIG 1", "param save")

    def test_no_sd_card(self):
        b = Boot(params={"SYS_AUTOSTART": 4001, **VERSION}, sdcard=False)
        self.assertFalse(b.ran("mount -t vfat /dev/mmcsd0 /fs/microsd"))
        self.assertFalse(b.ran("hardfault_log check"))
        self.assertFalse(b.ran("param select-backup"))
        self.assertIn("Loading airframe: /etc/init.d/airframes/4001_quad_x", b.output)

    def test_corrupt_parameters_fall_back_to_the_backup(self):
        b = Boot(fram=b"\x20\x00\x00\x00garbage", backup={"SYS_AUTOSTART": 4001, **VERSION})
        self.assertIn("ERROR [init] param import failed", b.output)
        self.assertIn("[init] importing from parameter backup", b.output)
        self.assert_order(b, "param import /fs/microsd/parameters_backup.bson",
                          "cp /fs/microsd/parameters_backup.bson /fs/mtd_params",
                          ". /etc/init.d/airframes/4001_quad_x")

    def test_running_the_start_script_again_keeps_the_card(self):
        b = Boot(params={"SYS_AUTOSTART": 4001, **VERSION}, backup={"SYS_AUTOSTART": 4001, **VERSION},
                 sd_files={"user.txt": "mine\n"}, stdin="sh /etc/init.d/rcS\n")
        self.assertEqual(b.output.splitlines().count("Loading airframe: /etc/init.d/airframes/4001_quad_x"), 2)
        self.assertNotIn("formatting /dev/mmcsd0", b.output)
        self.assertIn("user.txt", b.sd_names)
        self.assertIn("parameters_backup.bson", b.sd_names)

    def test_damaged_parameter_names_fall_back_to_the_backup(self):
        values = {"BAT1_N_CELLS": 4, "MAV_0_CONFIG": 102, "MC_ROLL_P": 5.5, "MPC_XY_CRUISE": 7.5,
                  "SYS_AUTOSTART": 4001, "SYS_PARAM_VER": 1}
        damaged = bson(values).replace(b"BAT1_N", b"BAT\x01_N").replace(b"MC_ROLL", b"MC\x7fROLL") \
            .replace(b"MPC_XY", b"MPC\x02XY")
        b = Boot(fram=damaged, backup=values,
                 stdin="".join(f"param show -q {name}\n" for name in values) + "param save\n")
        self.assertIn("ERROR [init] param import failed", b.output)
        self.assert_order(b, "param import /fs/microsd/parameters_backup.bson",
                          "cp /fs/microsd/parameters_backup.bson /fs/mtd_params")
        shown = [line.split("nsh> ")[-1] for line in b.output.splitlines() if line.startswith("nsh> ")]
        self.assertEqual(shown[:6], ["4", "102", "5.5000", "7.5000", "4001", "1"], b.output[-2000:])
        self.assertEqual(names(b.backup_after), list(values))

    def test_user_scripts_on_the_sd_card(self):
        b = Boot(params={"SYS_AUTOSTART": 4001, **VERSION},
                 sd_files={"etc/config.txt": "echo CONFIG-RAN\n", "etc/extras.txt": "echo EXTRAS-RAN\n"})
        self.assertIn("Custom: /fs/microsd/etc/config.txt", b.output)
        self.assertIn("Addons script: /fs/microsd/etc/extras.txt", b.output)
        self.assert_order(b, "load_mon start", "echo CONFIG-RAN", "sensors start", "navigator start",
                          "echo EXTRAS-RAN", "logger start")

    def test_rc_txt_replaces_the_start(self):
        b = Boot(params={"SYS_AUTOSTART": 4001, **VERSION}, sd_files={"etc/rc.txt": "echo OWN-START\n"})
        self.assert_order(b, "hardfault_log check", "echo OWN-START", "mavlink boot_complete")
        self.assertFalse(b.ran("param import"))
        self.assertFalse(b.ran("sensors start"))

    def test_conflicting_serial_ports(self):
        b = Boot(params={"SYS_AUTOSTART": 4001, "GPS_1_CONFIG": 101, **VERSION})
        self.assertIn("Starting Main GPS on /dev/ttyS0", b.output)
        self.assertIn("Conflicting config for /dev/ttyS0", b.output)
        self.assertFalse(b.ran("mavlink start -d /dev/ttyS0"))


if __name__ == "__main__":
    IMAGE = sys.argv.pop(1)
    unittest.main()
