"""The processes of the DDS checks: the agent (kav_xrce_agent) and the Cyclone DDS checker
(kav_dds_check), both held to loopback by the XML files beside this one, and a DDS domain of the
check's own so that checks side by side do not meet."""
import os
import queue
import subprocess
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
FASTDDS_PROFILES = os.path.join(HERE, "fastdds_loopback.xml")
CYCLONE_CONFIG = os.path.join(HERE, "cyclone_loopback.xml")
# domains 1-25 (the flight takes 26-50): their ports, from 7650, stay below the checks' UDP ports (20000 on)
DOMAIN = 1 + os.getpid() % 25


class Agent:
    def __init__(self, program, port):
        self.proc = subprocess.Popen([program, "--udp", str(port), "--profiles", FASTDDS_PROFILES, "--verbose"],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.lines = []
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line.rstrip("\n"))

    def stop(self):
        """Ends the agent; its last report line (what it dropped)."""
        self.proc.terminate()
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self._reader.join(timeout=5)
        self.proc.stdout.close()
        return self.lines[-1] if self.lines else ""


class Checker:
    """kav_dds_check with its commands and the lines it prints."""

    def __init__(self, program, domain=DOMAIN):
        env = dict(os.environ, CYCLONEDDS_URI="file://" + CYCLONE_CONFIG)
        self.proc = subprocess.Popen([program, "--domain", str(domain)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env)
        self.lines = queue.Queue()
        self.samples = {}   # endpoint name: [(t_ms, [values])]
        self._lock = threading.Lock()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            words = line.split()
            if words[:1] == ["sample"] and len(words) >= 3:
                with self._lock:
                    self.samples.setdefault(words[1], []).append((int(words[2]), words[3:]))
            else:
                self.lines.put(line.rstrip("\n"))

    def command(self, line, answer=True, timeout=10):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        if not answer:
            return None
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            return None

    def endpoint(self, kind, name, topic, type_name, reliable=False):
        return self.command("%s %s %s %s %s" % (kind, name, topic, type_name, "rel" if reliable else "be"))

    def matched(self, name):
        reply = self.command("matched " + name) or ""
        words = reply.split()
        return int(words[2]) if words[:2] == ["matched", name] else 0

    def wait_matched(self, name, timeout_s=10):
        end = time.monotonic() + timeout_s
        while time.monotonic() < end:
            if self.matched(name) > 0:
                return True
            time.sleep(0.05)
        return False

    def taken(self, name):
        with self._lock:
            return list(self.samples.get(name, []))

    def stop(self):
        try:
            self.command("quit", answer=False)
            self.proc.stdin.close()
            self.proc.wait(timeout=20)
        except (subprocess.TimeoutExpired, BrokenPipeError):
            self.proc.kill()
            self.proc.wait()
        self._reader.join(timeout=5)
        self.proc.stdout.close()
