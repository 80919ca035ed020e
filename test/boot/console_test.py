#!/usr/bin/env python3
"""The image's console as a user meets it: a pseudo-terminal or a pipe on its input, keys that end the
interactive commands, the device nodes, the errors at start and the crash record of a new instance."""
import fcntl
import os
import pathlib
import pty
import select
import socket
import subprocess
import sys
import tempfile
import termios
import time
import unittest

IMAGE = None
MINIMAL = 'echo "booted"\n'


class Instance:
    """A root folder and a start script of the test's own."""

    def __init__(self, script=MINIMAL):
        self._tmp = tempfile.TemporaryDirectory()
        self.root = os.path.join(self._tmp.name, "root")
        self.etc = os.path.join(self._tmp.name, "etc")
        pathlib.Path(self.etc, "init.d").mkdir(parents=True)
        pathlib.Path(self.etc, "init.d", "rcS").write_text(script)

    def args(self, *extra):
        return [IMAGE, "--root", self.root, "--etc", self.etc, "--pace", "0", *extra]

    def run(self, stdin, *extra, timeout=60):
        return subprocess.run(self.args(*extra), input=stdin, capture_output=True, text=True, timeout=timeout)

    def close(self):
        self._tmp.cleanup()


class Terminal:
    """The image on a pseudo-terminal, as on a user's terminal."""

    def __init__(self, instance, stdout=None, controlling=False):
        self.master, self.slave = pty.openpty()
        self.initial = termios.tcgetattr(self.slave)   # read before the image can change it
        # as the controlling terminal, the terminal's signal keys reach the image and its boot loader
        setup = (lambda: (os.setsid(), fcntl.ioctl(0, termios.TIOCSCTTY, 0))) if controlling else None
        self.proc = subprocess.Popen(instance.args(), stdin=self.slave, stdout=stdout or self.slave,
                                     stderr=subprocess.PIPE, preexec_fn=setup)
        self.seen = b""

    def expect(self, text, timeout=20):
        """Reads until text appears after what was matched before; the text read up to it."""
        want = text.encode()
        deadline = time.monotonic() + timeout
        while want not in self.seen:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.master], [], [], left)[0]:
                raise AssertionError("no %r in %r" % (text, self.seen[-2000:]))
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                chunk = b""
            if not chunk:
                raise AssertionError("terminal closed before %r: %r" % (text, self.seen[-2000:]))
            self.seen += chunk
        before, _, self.seen = self.seen.partition(want)
        return before.decode(errors="replace")

    def type(self, text):
        os.write(self.master, text.encode())

    def wait(self, timeout=20):
        try:
            return self.proc.wait(timeout)
        finally:
            self.proc.stderr.close()

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.wait()
        os.close(self.master)
        os.close(self.slave)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


class ConsoleTest(unittest.TestCase):
    def setUp(self):
        self.instance = Instance()

    def tearDown(self):
        self.instance.close()

    def test_keys_end_interactive_commands_on_a_terminal(self):
        term = Terminal(self.instance)
        try:
            term.expect("booted")
            term.expect("nsh> ")
            term.type("load_mon start\n")
            term.expect("nsh> ")
            for n, (command, shows) in enumerate((("top", "Processes: "), ("vidi top", "update: 1s"),
                                                  ("listener cpuload -n 100000", "TOPIC: cpuload"),
                                                  # dmesg shows what came last (the ring holds 4095 bytes; typed keys are not in it)
                                                  ("dmesg -f", "nsh> mark-2\r\n"), ("top", "Processes: "))):
                term.type(command + "\n")
                term.expect(shows)
                term.type("q")   # one key, no Enter
                term.expect("nsh> ")
                # the shell reads again (the prompt above may also come from what dmesg printed; a
                # command still running would take the next line as its key)
                time.sleep(0.5)
                term.type("echo mark-%d\n" % n)
                term.expect("\nmark-%d\r\n" % n)
            # keys are echoed, and the erase keys edit the line
            term.type("echo still thx\x7fere\n")
            term.expect("echo still thx\b \bere\r\n")
            term.expect("still there\r\nnsh> ")
            term.type("echo lost\x15echo kept\n")
            term.expect("kept\r\nnsh> ")
            term.type("\x04")   # ctrl-D: the end of the input
            self.assertEqual(term.wait(), 0)
            self.assertTrue(termios.tcgetattr(term.slave)[3] & termios.ICANON)   # the terminal as it was
        finally:
            if term.proc.poll() is None:
                term.proc.kill()
                term.wait()
            term.close()

    def test_signal_keys_end_the_image_and_give_the_terminal_back(self):
        for key in ("\x03", "\x1c"):   # ctrl-C, ctrl-\
            with Terminal(self.instance, controlling=True) as term:
                term.expect("nsh> ")
                for _ in range(500):   # the shell's reader takes the terminal key by key
                    if not termios.tcgetattr(term.slave)[3] & termios.ECHO:
                        break
                    time.sleep(0.01)
                self.assertFalse(termios.tcgetattr(term.slave)[3] & termios.ECHO)
                term.type(key)
                self.assertEqual(term.wait(), 0, repr(key))
                self.assertEqual(termios.tcgetattr(term.slave), term.initial, repr(key))

    def test_end_of_the_console_input_ends_a_foreground_serial_session(self):
        # on a pipe: the session ends with the input, the shell runs what is left and the image ends
        proc = subprocess.Popen(self.instance.args(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        try:
            proc.stdin.write("nshterm /dev/ttyS0\n")
            proc.stdin.flush()
            time.sleep(1)
            proc.stdin.write("echo AFTER\n")
            proc.stdin.close()
            self.assertEqual(proc.wait(timeout=20), 0)
            out = proc.stdout.read()
            self.assertIn("INFO  [nshterm] exiting\n", out)
            self.assertIn("nsh> AFTER\n", out)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stdout.close()
        # on a terminal: ctrl-D
        with Terminal(self.instance) as term:
            term.expect("nsh> ")
            term.type("nshterm /dev/ttyS0\n")
            time.sleep(1)
            term.type("\x04")
            self.assertEqual(term.wait(), 0)

    def test_help_lists_each_command_once(self):
        p = self.instance.run("help\n")
        names = [line.strip() for line in p.stdout.splitlines() if line.startswith("  ")]
        for name in ("sh", "sercon", "serdis", "echo", "nshterm"):
            self.assertIn(name, names)
        self.assertEqual(sorted(set(n for n in names if names.count(n) > 1)), [])

    def test_console_to_a_file_while_typing_on_a_terminal(self):
        with tempfile.TemporaryFile() as log:
            term = Terminal(self.instance, stdout=log)
            try:
                time.sleep(0.5)
                term.type("echo logged\n")
                term.expect("echo logged\r\n")   # the typing is seen on the terminal
                term.type("\x04")
                self.assertEqual(term.wait(), 0)
            finally:
                if term.proc.poll() is None:
                    term.proc.kill()
                    term.wait()
                term.close()
            log.seek(0)
            text = log.read().decode()
        self.assertIn("booted\n", text)
        self.assertIn("nsh> logged\n", text)
        self.assertNotIn("echo logged", text)

    def test_keys_end_interactive_commands_on_a_pipe(self):
        p = self.instance.run("load_mon start\ntop\n\nvidi top\n\ndmesg -f\n\nlistener cpuload -n 100000\n\n"
                              "actuator_test set -m 1 -v 0.1\n\necho after\ntop\n", timeout=30)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("Press Enter to stop", p.stdout)   # reads its Enter from the console
        self.assertNotIn("read failed", p.stdout)
        self.assertIn("Processes: ", p.stdout)
        self.assertIn("nsh> after\n", p.stdout)   # the empty lines were taken as keys, not commands
        self.assertLess(len(p.stdout), 200000)

    def test_listener_of_one_instance_prints_before_it_looks_for_a_key(self):
        p = self.instance.run("load_mon start\nusleep 600000\nlistener cpuload -i 0\necho next\n", timeout=30)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("TOPIC: cpuload instance 0 #1", p.stdout)
        self.assertIn("nsh> next\n", p.stdout)   # the next line stays a command

    def test_dmesg_prints_the_buffer_once(self):
        lines = "".join('echo "boot line %02d of the console buffer, long enough to fill it"\n' % i
                        for i in range(30))
        instance = Instance(lines + 'echo "last boot line"\n')
        try:
            p = instance.run("dmesg\necho $?\n")
        finally:
            instance.close()
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stdout.count("last boot line"), 2, p.stdout)   # at boot and once by dmesg
        self.assertEqual(p.stdout.count("boot line 29 of"), 2, p.stdout)
        self.assertIn("nsh> 0\n", p.stdout)

    def test_device_nodes_and_redirection_errors(self):
        p = self.instance.run("echo gone > /dev/null\necho $?\necho shown > /dev/console\n"
                              "echo x > /fs/microsd/none/x.txt\necho $?\ni2cdetect -b 9\necho $?\n")
        out = p.stdout
        self.assertIn("nsh> 0\n", out)
        self.assertNotIn("gone", out)
        self.assertIn("shown\n", out)
        self.assertIn("nsh: /fs/microsd/none/x.txt: cannot open for writing: No such file or directory\n", out)
        self.assertNotIn("i2cdetect: command not found", out)
        self.assertIn("I2C bus", out)   # its usage: the command is in the image

    def test_busy_udp_port_is_named(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
            p = self.instance.run("", "--usb-udp", str(port - 6), timeout=30)
        self.assertNotEqual(p.returncode, 0)
        self.assertIn("UDP port %d" % port, p.stderr)
        self.assertIn("--usb-udp", p.stderr)
        self.assertNotIn("cannot set up the instance", p.stderr)

    def test_crash_record_of_a_new_instance(self):
        p = self.instance.run("hardfault_log count\necho $?\nhardfault_log count\necho $?\n")
        self.assertIn("nsh> 1\n", p.stdout)
        self.assertIn("nsh> 2\n", p.stdout)
        sram = pathlib.Path(self.instance.root, "fs")
        self.assertEqual((sram / "bbr0").stat().st_size, 4)
        self.assertEqual((sram / "bbr3").stat().st_size, 64)
        self.assertFalse((sram / "bbr4").exists())   # armed: no record stored

    def test_stored_crash_record_with_an_empty_reboot_counter(self):
        # an instance whose SRAM files an older image created empty, holding a crash record; nothing is
        # typed, as input waiting at boot is a key for the boot menu
        sram = pathlib.Path(self.instance.root, "fs")
        sram.mkdir(parents=True)
        (sram / "bbr0").write_bytes(b"")
        (sram / "bbr4").write_bytes(bytes(3156))
        p = self.instance.run("")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("[boot] There is a hard fault logged.", p.stdout)
        # the start counted the first reboot with the record in its 4-byte counter
        self.assertEqual((sram / "bbr0").read_bytes(), (1).to_bytes(4, "little"))


if __name__ == "__main__":
    IMAGE = sys.argv.pop(1)
    unittest.main()
