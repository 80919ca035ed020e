#!/usr/bin/env python3
"""The logger in the booted quad image: arming opens a log on the SD card, disarming closes it, and the
log reads back with tools/ruzi_info.py (header, formats, parameters, topic data)."""
import glob
import hashlib
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

IMAGE = None
TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
sys.path.insert(0, TOOLS)
import ruzi_info  # noqa: E402


def run_image(root, stdin, args=(), timeout=180):
    return subprocess.run([IMAGE, "--root", root, "--pace", "0", *args], input=stdin, capture_output=True,
                          text=True, timeout=timeout)


class LoggerBootTest(unittest.TestCase):
    def test_one_log_per_arming(self):
        with tempfile.TemporaryDirectory() as root:
            p = run_image(root, "usleep 3000000\nlogger status\nlistener logger_status\ncommander arm -f\nusleep 2000000\n"
                          "logger status\nlistener logger_status\n"
                          "commander disarm -f\nusleep 2000000\nlogger status\nlogger frobnicate\n",
                          args=("--airframe", "4001"))
            out = p.stdout + p.stderr
            self.assertNotIn("nsh: logger: command not found", out)
            self.assertIn("Not logging", out)
            self.assertIn("Full File Logging Running:", out)
            self.assertIn("unknown command", out)
            self.assertRegex(out, r"TOPIC: logger_status[^\n]*(\n.*)*?\n    is_logging: False")
            self.assertRegex(out, r"total_written_kb: [1-9][^\n]*\n(.*\n)*?    is_logging: True")

            # named by session without a valid time, by the date once the GNSS receiver has set the clock
            logs = sorted(glob.glob(os.path.join(root, "**", "log", "sess*", "log*.ulg"), recursive=True) +
                          glob.glob(os.path.join(root, "**", "log", "????-??-??", "??_??_??.ulg"), recursive=True))
            self.assertEqual(len(logs), 1, out[-3000:])
            if "sess" in logs[0]:
                self.assertTrue(logs[0].endswith(os.path.join("sess000", "log100.ulg")), logs)
            else:
                self.assertRegex(logs[0], r"log/\d{4}-\d\d-\d\d/\d\d_\d\d_\d\d\.ulg$")
            with open(logs[0], "rb") as f:
                log = ruzi_info.Log(f.read())
            self.assertEqual(log.version, 1)
            self.assertEqual(log.leftover, 0)
            self.assertEqual(log.info.get("sys_name"), "KAV")
            self.assertIn("SDLOG_MODE", log.params)
            for name, _ in log.subscriptions.values():
                self.assertIn(name, log.formats)
            columns, rows = log.rows("actuator_armed")
            self.assertEqual(columns[0], "timestamp")
            self.assertTrue(any(row[columns.index("armed")] for row in rows), rows[:3])
            self.assertGreater(log.syncs, 0)
            self.assertTrue(log.formats["event"][0][2] == "timestamp")
            self.assertIn("event", [name for name, _ in log.subscriptions.values()])
            self.assertIn("excluded_optional_topics", log.info_multiple)
            for key in ("boot_console_output", "perf_counter_preflight", "perf_counter_postflight",
                        "perf_top_preflight", "perf_top_postflight", "metadata_events"):
                self.assertIn(key, log.info_multiple)
            self.assertIn("logger started", "".join(log.info_multiple["boot_console_output"]))
            for key in ("ver_sw", "ver_hw", "sys_os_name", "sys_toolchain", "sys_uuid", "time_ref_utc"):
                self.assertIn(key, log.info)
            metadata = b"".join(log.info_multiple["metadata_events"])
            self.assertEqual(log.info["metadata_events_sha256"], hashlib.sha256(metadata).hexdigest())

    def test_logged_gyro_equals_what_listener_shows(self):
        with tempfile.TemporaryDirectory() as root:
            topics = os.path.join(root, "sdcard", "etc", "logging")
            os.makedirs(topics)
            with open(os.path.join(topics, "logger_topics.txt"), "w") as f:
                f.write("# every sample of the first gyro\nsensor_gyro 0 0\n")
            # a loop of 2 kHz takes every sample of the 400 Hz publication
            p = run_image(root, "usleep 3000000\nlogger stop\nusleep 100000\nlogger start -r 2000 -m file\n"
                          "logger on\nusleep 1000000\nlistener sensor_gyro\nusleep 500000\nlogger off\n"
                          "usleep 2000000\n", args=("--airframe", "4001"))
            out = p.stdout + p.stderr
            self.assertIn("logging 1 topics from logger_topics.txt", out)
            shown = out[out.index("TOPIC: sensor_gyro"):]
            shown = shown[shown.index("Instance 0:"):]
            fields = {}
            for line in shown.splitlines()[2:12]:
                name, _, value = line.strip().partition(": ")
                fields[name] = value.split(" ")[0]
            logs = glob.glob(os.path.join(root, "**", "log", "**", "*.ulg"), recursive=True)
            self.assertEqual(len(logs), 1, logs)
            with open(logs[0], "rb") as f:
                log = ruzi_info.Log(f.read())
            self.assertEqual(log.leftover, 0)
            columns, rows = log.rows("sensor_gyro", 0)
            row = [r for r in rows if r[0] == int(fields["timestamp"])]
            self.assertEqual(len(row), 1, "the sample listener showed is in the log once")
            for name in ("timestamp_sample", "device_id", "error_count", "samples"):
                self.assertEqual(row[0][columns.index(name)], int(fields[name]), name)
            for name in ("x", "y", "z", "temperature"):
                self.assertAlmostEqual(row[0][columns.index(name)], float(fields[name]), places=5, msg=name)
            # 400 Hz: a sample every 2.5 ms, none lost (the definitions that fill the buffer at the start
            # of the log reach the card before the data is written)
            gaps = [b[0] - a[0] for a, b in zip(rows, rows[1:])]
            self.assertGreater(len(rows), 1000)
            self.assertEqual([g for g in gaps if g > 2600], [], "samples between are missing")
            self.assertEqual(log.dropouts, [])

    def test_shutdown_closes_the_log(self):
        # the end of the console's input and SIGTERM while armed: the log ends like a disarmed one
        for how in ("end of input", "SIGTERM"):
            with self.subTest(how), tempfile.TemporaryDirectory() as root:
                p = subprocess.Popen([IMAGE, "--root", root, "--pace", "0", "--airframe", "4001"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                p.stdin.write("usleep 3000000\ncommander arm -f\n")
                p.stdin.flush()
                # the shell waits for more input while the log grows
                logs = []
                for _ in range(600):
                    logs = glob.glob(os.path.join(root, "**", "log", "**", "*.ulg"), recursive=True)
                    if logs and os.path.getsize(logs[0]) > 200000:
                        break
                    time.sleep(0.1)
                self.assertTrue(logs, "a log opened on arming")
                if how == "SIGTERM":
                    p.send_signal(signal.SIGTERM)
                out, _ = p.communicate(timeout=60)   # closes the input
                self.assertEqual(p.returncode, 0, out[-3000:])
                self.assertIn("closed logfile", out)
                logs = glob.glob(os.path.join(root, "**", "log", "**", "*.ulg"), recursive=True)
                self.assertEqual(len(logs), 1, logs)
                with open(logs[0], "rb") as f:
                    log = ruzi_info.Log(f.read())
                self.assertEqual(log.leftover, 0)
                self.assertIn("perf_counter_postflight", log.info_multiple, "the closing records are written")
                columns, rows = log.rows("actuator_armed")
                self.assertTrue(rows and rows[-1][columns.index("armed")], "logging until the end, armed")


if __name__ == "__main__":
    IMAGE = sys.argv.pop(1)
    unittest.main()
