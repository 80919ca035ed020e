#!/usr/bin/env python3
"""Boots the image on the simulated board and checks what a user sees on the console."""
import os
import pathlib
import select
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

IMAGE = None


def boot(script, stdin="", args=(), root=None, timeout=60):
    with tempfile.TemporaryDirectory() as etc:
        (pathlib.Path(etc) / "init.d").mkdir()
        (pathlib.Path(etc) / "init.d" / "rcS").write_text(script)
        own_root = root is None
        tmp_root = tempfile.mkdtemp() if own_root else root
        try:
            proc = subprocess.run([IMAGE, "--root", tmp_root, "--etc", etc, "--pace", "0", *args],
                                  input=stdin, capture_output=True, text=True, timeout=timeout)
        finally:
            if own_root:
                subprocess.run(["rm", "-rf", tmp_root], check=False)
        return proc


def run_image(root, stdin, args=(), timeout=60):
    """The image with its real start script and ROM file system."""
    return subprocess.run([IMAGE, "--root", root, "--pace", "0", *args], input=stdin, capture_output=True,
                          text=True, timeout=timeout)


class BootTest(unittest.TestCase):
    def test_start_script_then_prompt(self):
        p = boot('echo "start"\nver hw\n', stdin="ver hwcmp VELUNORIA_QUORIX_P1\necho $?\nno_such_command\n")
        # the console is the standard output; the end of the input ends the image cleanly, whatever
        # the last command returned
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("start\nHW arch: VELUNORIA_QUORIX_P1\n", p.stdout)
        self.assertIn("nsh> 0\n", p.stdout)
        self.assertEqual(p.stderr, "")

    def test_unknown_command(self):
        p = boot("no_such_command\n")
        self.assertIn("nsh: no_such_command: command not found", p.stdout + p.stderr)

    def test_console_buffer_holds_boot_output(self):
        p = boot('echo "first line"\n', stdin="dmesg\n")
        self.assertGreaterEqual((p.stdout + p.stderr).count("first line"), 2)

    def test_instance_folder_survives_reboot_of_the_host(self):
        with tempfile.TemporaryDirectory() as root:
            boot("echo one\n", root=root)
            self.assertTrue((pathlib.Path(root) / "fs" / "bbr0").exists())
            self.assertTrue((pathlib.Path(root) / "sdcard").is_dir())

    def test_load_led_and_tune_commands(self):
        p = boot("load_mon start\n",
                 stdin="usleep 2000000\nlistener cpuload\ntop once\ntune_control play -t 2\n"
                       "listener tune_control\nled_control test\necho $?\n")
        out = p.stdout + p.stderr
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertRegex(out, r"TOPIC: cpuload\n cpuload\n    timestamp: \d+ .*\n    load: 0\.\d{5}\n    ram_usage: ")
        self.assertIn(" PID COMMAND                   CPU(ms) CPU(%)  USED/STACK PRIO(BASE) STATE FD\n", out)
        self.assertRegex(out, r"\n\x1b\[K   0 Idle Task +\d+ ")
        self.assertRegex(out, r"\x1b\[KCPU usage: \d+\.\d\d% tasks, -?\d+\.\d\d% sched, \d+\.\d\d% idle\n")
        self.assertRegex(out, r"TOPIC: tune_control\n(.*\n)*    tune_id: 2\n")
        self.assertIn("INFO  [led_control] generating LED pattern...\nINFO  [led_control] Done\nnsh> 0\n", out)

    def test_parameter_survives_a_reboot_and_the_boot_loader_stops(self):
        with tempfile.TemporaryDirectory() as root:
            # the autosave comes 300 ms after a change and at least 2 s after the previous save
            first = run_image(root, "param set SYS_AUTOSTART 4001\nusleep 3000000\nreboot\n")
            self.assertIn("Reboot NOW.", first.stdout + first.stderr)
            second = run_image(root, "param show SYS_AUTOSTART\nreboot -b\n")
            out = second.stdout + second.stderr
            self.assertIn("Loading airframe: /etc/init.d/airframes/4001_quad_x", out)
            self.assertRegex(out, r"SYS_AUTOSTART \[\d+,\d+\] : 4001")
            self.assertIn("boot loader: reset mode 0xb007b007 (stay in the boot loader), stopping", out)
            self.assertEqual(second.returncode, 0)
            # the boot loader consumed the word: the next start runs the application again
            third = run_image(root, "")
            self.assertIn("HW arch", third.stdout + third.stderr)

    def test_imu_driver_publishes_gravity_at_rest(self):
        # the board's sensor line; the board stands level, its chip without planted errors
        p = boot("param set IMU_GYRO_RATEMAX 800\nicm20602 -s -b 4 -R 0 start\nusleep 1000000\n",
                 stdin="icm20602 status\nlistener sensor_gyro\nlistener sensor_accel\nvidi top -a -1\n",
                 args=("--ideal-sensors",))
        out = p.stdout + p.stderr
        self.assertIn("icm20602 #0 on SPI bus 4", out)
        self.assertIn("Running on SPI Bus 4", out)
        self.assertIn("FIFO empty interval: 1250 us (800.0 Hz)", out)
        for counter in ("bad register", "bad transfer", "FIFO empty", "FIFO overflow"):
            self.assertIn("icm20602: %s: 0 events" % counter, out)

        def fields(topic):
            text = out.split("TOPIC: " + topic + "\n", 1)[1].split("nsh>", 1)[0]
            values = {}
            for line in text.splitlines():
                name, _, value = line.strip().partition(": ")
                values[name] = value
            return values

        gyro, accel = fields("sensor_gyro"), fields("sensor_accel")
        for values, expected, tolerance in ((gyro, (0, 0, 0), 0.02), (accel, (0, 0, -9.80665), 0.15)):
            for axis, want in zip("xyz", expected):
                self.assertAlmostEqual(float(values[axis]), want, delta=tolerance, msg=values)
            self.assertIn("Type: 0x38, SPI:4", values["device_id"])
            self.assertAlmostEqual(float(values["temperature"]), 25.0, delta=1.0)
        self.assertEqual(gyro["samples"], "10")
        self.assertEqual(accel["samples"], "5")
        for topic in ("sensor_accel ", "sensor_accel_fifo ", "sensor_gyro ", "sensor_gyro_fifo "):
            row = [line for line in out.splitlines() if line.strip("\x1b[K").startswith(topic)]
            self.assertTrue(row, topic)
            self.assertEqual(row[0].strip("\x1b[K").split()[3], "800", row[0])

    def test_new_instance_starts_with_the_chosen_airframe(self):
        with tempfile.TemporaryDirectory() as root:
            out = run_image(root, "", args=("--airframe", "4001"))
            self.assertIn("Loading airframe: /etc/init.d/airframes/4001_quad_x", out.stdout + out.stderr)
            # an existing instance keeps its parameters whatever the option says
            again = run_image(root, "param show SYS_AUTOSTART\n", args=("--airframe", "3000"))
            self.assertIn("Loading airframe: /etc/init.d/airframes/4001_quad_x", again.stdout + again.stderr)

    def test_new_instance_boots_once(self):
        with tempfile.TemporaryDirectory() as root:
            out = run_image(root, "param show -q SYS_PARAM_VER\n", args=("--airframe", "4001"))
            text = out.stdout + out.stderr
            self.assertEqual(text.count("HW arch:"), 1, text)
            self.assertNotIn("param import failed", text)
            self.assertNotIn("Resetting parameters", text)
            self.assertIn("nsh> 1\n", text)

    def test_missing_fram_file_with_a_backup_is_no_new_instance(self):
        backup = {"MPC_XY_CRUISE": 7.5, "SYS_AUTOSTART": 13000, "SYS_PARAM_VER": 1}
        body = b"".join(b"\x01" + k.encode() + b"\x00" + struct.pack("<d", v) if isinstance(v, float)
                        else b"\x10" + k.encode() + b"\x00" + struct.pack("<i", v) for k, v in backup.items())
        document = struct.pack("<i", len(body) + 5) + body + b"\x00"
        with tempfile.TemporaryDirectory() as root:
            (pathlib.Path(root) / "sdcard").mkdir()
            backup_path = pathlib.Path(root) / "sdcard" / "parameters_backup.bson"
            backup_path.write_bytes(document)
            out = run_image(root, "param show -q MPC_XY_CRUISE\n", args=("--airframe", "4001"))
            text = out.stdout + out.stderr
            self.assertIn("[init] importing from parameter backup", text)
            self.assertIn("Loading airframe: /etc/init.d/airframes/13000_generic_vtol_standard", text)
            self.assertIn("nsh> 7.5000\n", text)
            self.assertNotIn("Resetting parameters", text)
            self.assertEqual(backup_path.read_bytes(), document)

    def test_end_of_input_saves_pending_changes(self):
        with tempfile.TemporaryDirectory() as root:
            # the second change comes within 2 s of the first save, so its autosave waits
            first = run_image(root, "param set MPC_XY_CRUISE 7.5\nusleep 500000\nparam set MAV_0_CONFIG 102\n"
                                    "usleep 1000000\nparam set BAT1_N_CELLS 6\n")
            self.assertEqual(first.returncode, 0, first.stderr)
            second = run_image(root, "param show -q MPC_XY_CRUISE\nparam show -q MAV_0_CONFIG\n"
                                     "param show -q BAT1_N_CELLS\n")
            self.assertIn("nsh> 7.5000\nnsh> 102\nnsh> 6\n", second.stdout + second.stderr)

    def test_no_failures_reported_while_the_sensors_start(self):
        # a set-up vehicle: nothing fails, neither at once nor when the input ends right after the boot
        # (one instance: its first start runs the set-up's calibrations, which a sanitizer build takes its
        # time over; the second start finds it set up)
        with tempfile.TemporaryDirectory() as root:
            for stdin in ("usleep 5000000\n", ""):
                p = run_image(root, stdin, ("--airframe", "4001", "--vehicle-setup"), timeout=300)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertNotIn("Preflight Fail", p.stdout + p.stderr, repr(stdin))
        # a vehicle that is not calibrated still hears so
        with tempfile.TemporaryDirectory() as root:
            p = run_image(root, "usleep 5000000\n", ("--airframe", "4001"))
            self.assertIn("Preflight Fail: Accel 0 uncalibrated", p.stdout + p.stderr)
            self.assertNotIn("No valid data from Accel 0", p.stdout + p.stderr)

    def test_signals_end_the_image_and_save_pending_changes(self):
        # kill, ctrl-C, ctrl-\ and the terminal closed, each right after the change
        for sig, value in ((signal.SIGTERM, "7.5"), (signal.SIGINT, "8.5"), (signal.SIGQUIT, "9.5"),
                           (signal.SIGHUP, "6.5")):
            with tempfile.TemporaryDirectory() as root:
                # at pace 1 the autosave comes 300 ms of wall time after the change
                proc = subprocess.Popen([IMAGE, "--root", root, "--pace", "1"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                proc.stdin.write(f"param set MPC_XY_CRUISE {value}\n".encode())
                proc.stdin.flush()
                seen = b""
                while b"-> new: " + value.encode() not in seen:
                    ready, _, _ = select.select([proc.stdout], [], [], 30)
                    self.assertTrue(ready, seen)
                    chunk = os.read(proc.stdout.fileno(), 4096)
                    self.assertTrue(chunk, seen)
                    seen += chunk
                proc.send_signal(sig)
                self.assertEqual(proc.wait(timeout=30), 0, sig)
                proc.stdin.close()
                proc.stdout.close()
                again = run_image(root, "param show -q MPC_XY_CRUISE\n")
                self.assertIn(f"nsh> {value}000\n", again.stdout + again.stderr, sig)

    def test_one_image_per_instance_folder(self):
        with tempfile.TemporaryDirectory() as root:
            first = subprocess.Popen([IMAGE, "--root", root, "--pace", "1"], stdin=subprocess.PIPE,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            lock = pathlib.Path(root) / "instance.lock"
            for _ in range(1000):
                if lock.exists() and lock.read_text():
                    break
                time.sleep(0.01)
            try:
                second = run_image(root, "")
                self.assertEqual(second.returncode, 1)
                self.assertIn(f"the instance folder {root} is in use by another image (process {first.pid})",
                              second.stderr)
                self.assertNotIn("HW arch", second.stdout + second.stderr)
            finally:
                first.stdin.close()
                self.assertEqual(first.wait(timeout=30), 0)
            self.assertEqual(run_image(root, "").returncode, 0)

    def test_bad_option(self):
        with tempfile.TemporaryDirectory() as folder:
            for args, says in ((["--bogus"], "usage:"), (["--pace", "-1"], "usage:"), (["--pace", "nan"], "usage:"),
                               (["--scenario", folder], f"scenario {folder}: Is a directory")):
                proc = subprocess.run([IMAGE, "--root", folder, *args], capture_output=True, text=True, timeout=10)
                self.assertEqual(proc.returncode, 2, args)
                self.assertIn(says, proc.stderr, args)


if __name__ == "__main__":
    IMAGE = sys.argv.pop(1)
    unittest.main()
