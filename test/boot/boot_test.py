#!/usr/bin/env python3
"""Boots the image on the simulated board and checks what a user sees on the console."""
import os
import pathlib
import subprocess
import sys
import tempfile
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
        p = boot('echo "start"\nver hw\n', stdin="ver hwcmp VELUNORIA_QUORIX_P1\necho $?\n")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("start\nHW arch: VELUNORIA_QUORIX_P1\n", p.stderr)
        self.assertIn("nsh> 0\n", p.stdout + p.stderr)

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

    def test_bad_option(self):
        proc = subprocess.run([IMAGE, "--bogus"], capture_output=True, text=True, timeout=10)
        self.assertEqual(proc.returncode, 2)
        self.assertIn("usage:", proc.stderr)


if __name__ == "__main__":
    IMAGE = sys.argv.pop(1)
    unittest.main()
