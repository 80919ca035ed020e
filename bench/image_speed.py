#!/usr/bin/env python3
"""Virtual seconds per wall second of the image pinned to one core at pace 0.

The instance is set up once first (airframe 4001, --vehicle-setup: its calibrations are a new board's, not
the run's); each run then boots it again and reads its uptime ("system_time get") 1 virtual second after
the boot and at the end of the case, and divides the virtual seconds between by the wall seconds between.
The host's other load and its cores' clocks move the figure: run it on a quiet host, several times.

usage: bench/image_speed.py IMAGE [idle|flight ...] [--core N] [--runs N]
  idle    on the ground, 100 virtual s
  flight  the quad's first flight in the wind (first_flight_windy.scn), 1 to 85 virtual s
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

SCENARIOS = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'platforms', 'host', 'world', 'scenarios')
CASES = {
    'idle': ([], 100.0),
    'flight': (['--scenario', os.path.join(SCENARIOS, 'first_flight_windy.scn')], 84.0),
}
UPTIME = 'Uptime (since boot): '


def speed(image, root, options, seconds, core):
    shell_input = 'usleep 1000000\nsystem_time get\nusleep %d\nsystem_time get\n' % int(seconds * 1e6)
    p = subprocess.Popen(['taskset', '-c', str(core), image, '--root', root, '--pace', '0', '--airframe', '4001',
                          '--vehicle-setup'] + options, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL)
    p.stdin.write(shell_input.encode())
    p.stdin.close()
    readings = []

    for line in p.stdout:
        text = line.decode(errors='replace')

        if UPTIME in text and len(readings) < 2:
            readings.append((time.monotonic(), int(text.split(UPTIME)[1].split()[0])))

    p.wait()

    if len(readings) < 2:
        sys.exit('the image did not print its uptime twice')

    return (readings[1][1] - readings[0][1]) / (readings[1][0] - readings[0][0])


def main():
    parser = argparse.ArgumentParser(description='virtual seconds per wall second of the pinned image')
    parser.add_argument('image')
    parser.add_argument('case', nargs='*', default=['idle', 'flight'])
    parser.add_argument('--core', type=int, default=0)
    parser.add_argument('--runs', type=int, default=3)
    args = parser.parse_args()

    for name in args.case:
        if name not in CASES:
            sys.exit('unknown case %s (%s)' % (name, ', '.join(CASES)))

    with tempfile.TemporaryDirectory(prefix='kav_speed_') as folder:
        root = os.path.join(folder, 'root')
        subprocess.run([args.image, '--root', root, '--pace', '0', '--airframe', '4001', '--vehicle-setup'],
                       input=b'usleep 1000000\n', stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)

        for name in args.case:
            options, seconds = CASES[name]
            figures = [speed(args.image, root, options, seconds, args.core) for _ in range(args.runs)]
            print('%-6s median %6.1f virtual s per wall s (%s)' %
                  (name, statistics.median(figures), ', '.join('%.1f' % f for f in figures)))


if __name__ == '__main__':
    main()
