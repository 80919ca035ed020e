#!/usr/bin/env python3
"""The navigator in the booted image: a geofence.txt around the start place is imported by
`navigator fencefile` and reported by `navigator status`; after the file is deleted and the image
restarted, the same fence comes from the mission store."""
import os
import subprocess
import sys
import tempfile
import unittest

IMAGE = None
STATUS = ("Geofence: 1 inclusion, 0 exclusion polygons, 0 inclusion circles, 0 exclusion circles, "
          "4 total vertices")
FENCE = "# around the field\n0 1000\n47.3967 8.5444\n47.3987 8.5444\n47.3987 8.5468\n47.3967 8.5468\n"


def run_image(root, stdin, timeout=120):
    return subprocess.run([IMAGE, "--root", root, "--pace", "0", "--airframe", "4001"], input=stdin,
                          capture_output=True, text=True, timeout=timeout)


class NavigatorBootTest(unittest.TestCase):
    def test_fence_file_then_store_after_restart(self):
        with tempfile.TemporaryDirectory() as root:
            run_image(root, "usleep 100000\n")
            etc = os.path.join(root, "sdcard", "etc")
            os.makedirs(etc, exist_ok=True)
            fence = os.path.join(etc, "geofence.txt")
            with open(fence, "w") as f:
                f.write(FENCE)
            p = run_image(root, "usleep 2000000\nnavigator fencefile\nusleep 1000000\nnavigator status\n")
            out = p.stdout + p.stderr
            self.assertNotIn("nsh: navigator: command not found", out)
            self.assertIn("Geofence imported", out)
            self.assertIn(STATUS, out)

            os.unlink(fence)
            p = run_image(root, "usleep 2000000\nnavigator status\n")
            out = p.stdout + p.stderr
            self.assertNotIn("Loading geofence", out)
            self.assertIn(STATUS, out)

    def test_without_store_the_clients_have_no_id(self):
        with tempfile.TemporaryDirectory() as root:
            p = subprocess.run([IMAGE, "--root", root, "--pace", "0", "--airframe", "4001", "--no-sdcard"],
                               input="usleep 8000000\nnavigator status\n", capture_output=True, text=True,
                               timeout=120)
            out = p.stdout + p.stderr
            self.assertIn("dataman start failed", out)
            self.assertIn("Failed to get client ID!", out)
            self.assertIn("Running", out)


if __name__ == "__main__":
    IMAGE = sys.argv.pop(1)
    unittest.main()
