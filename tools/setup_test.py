#!/usr/bin/env python3
"""tools/setup.sh while another install holds the package manager's lock and has left a package
half-installed: it says who holds the lock, waits for it, configures the half-installed package and
installs with a lock time-out, on stand-ins for the package tools. And `make run`'s UDP ports."""
import fcntl
import os
import stat
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

STUBS = {
    "id": "#!/bin/sh\necho 0\n",
    "dpkg-query": "#!/bin/sh\nexit 1\n",   # nothing installed
    # half-installed until configured
    "dpkg": "#!/bin/sh\necho \"dpkg $* $(date +%s.%N)\" >> \"$LOG\"\n"
            "if [ \"$1\" = --audit ] && [ ! -e \"$LOG.configured\" ]; then echo 'x is only half configured'; fi\n"
            "if [ \"$1\" = --configure ]; then touch \"$LOG.configured\"; fi\n",
    "apt-get": "#!/bin/sh\necho \"apt-get $* $(date +%s.%N)\" >> \"$LOG\"\n",
}

HOLDER = """
import fcntl, sys, time
f = open(sys.argv[1], "w")
fcntl.lockf(f, fcntl.LOCK_EX)
print("held", flush=True)
time.sleep(float(sys.argv[2]))
"""


class SetupTest(unittest.TestCase):
    def test_waits_for_the_lock_and_configures_a_half_installed_package(self):
        with tempfile.TemporaryDirectory() as tmp:
            bindir = os.path.join(tmp, "bin")
            admindir = os.path.join(tmp, "dpkg")
            os.makedirs(bindir)
            os.makedirs(admindir)
            for name, text in STUBS.items():
                path = os.path.join(bindir, name)
                with open(path, "w") as f:
                    f.write(text)
                os.chmod(path, stat.S_IRWXU)
            lock = os.path.join(admindir, "lock-frontend")
            open(lock, "w").close()
            log = os.path.join(tmp, "log")
            holder = subprocess.Popen([sys.executable, "-c", HOLDER, lock, "2"], stdout=subprocess.PIPE, text=True)
            self.assertEqual(holder.stdout.readline().strip(), "held")
            env = dict(os.environ, PATH=bindir + ":" + os.environ["PATH"], DPKG_ADMINDIR=admindir, LOG=log)
            run = subprocess.run(["bash", os.path.join(HERE, "setup.sh")], env=env, capture_output=True,
                                 text=True, timeout=60)
            holder.wait()
            holder.stdout.close()
            released = time.time()
            out = run.stdout + run.stderr
            self.assertEqual(run.returncode, 0, out)
            self.assertIn("waiting up to", out)
            self.assertIn(f"process {holder.pid} (python", out)
            self.assertIn("running dpkg --configure -a", out)
            with open(log) as f:
                calls = [line.split() for line in f]
            names = [" ".join(c[:2]) for c in calls]
            self.assertIn("dpkg --configure", names)
            self.assertLess(names.index("dpkg --configure"), names.index("apt-get -o"), calls)
            apt = [c for c in calls if c[0] == "apt-get"]
            self.assertEqual(len(apt), 2, calls)
            for c in apt:
                self.assertTrue(any(a.startswith("DPkg::Lock::Timeout=") for a in c), c)
                # after the holder let go (its end is seen a moment after the lock is free)
                self.assertGreater(float(c[-1]), released - 1.0, c)
            self.assertIn("install", apt[1])

    def test_make_run_takes_the_usb_and_rc_ports_given(self):
        out = subprocess.run(["make", "-n", "-C", ROOT, "run", "USB_UDP=24550", "RC_UDP=24570"],
                             capture_output=True, text=True, timeout=60).stdout
        line = [l for l in out.splitlines() if "kav_image --root" in l]
        self.assertEqual(len(line), 1, out)
        self.assertIn("--usb-udp 24550 ", line[0])
        self.assertIn("--rc-udp 24570", line[0])


if __name__ == "__main__":
    unittest.main()
