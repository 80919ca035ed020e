#!/usr/bin/env python3
"""The instructions the image spends per virtual second, counted by callgrind.

A wall-clock reading moves with the host's load and its cores; an instruction count of a run in lockstep
does not (the same input gives the same run), so two builds compare on a shared machine. Each case runs
the image twice on a new instance, booted for 1 virtual second and for the whole case, and divides the
difference by the virtual seconds between (the boot is left out).

usage: bench/image_instructions.py IMAGE [idle|bench_idle|flight ...] [--seconds N]
  idle        make run's image on the ground (airframe 4001, --vehicle-setup), N virtual s (default 20)
  bench_idle  BM_idle_image_speed's image (airframe 4001 as a new board, not set up)
  flight      BM_ImageInLockstep's flight: the quad's first flight in the wind, 85 virtual s
Needs valgrind; about a minute of wall time per 20 virtual seconds.
"""

import argparse
import glob
import os
import subprocess
import sys
import tempfile

SCENARIOS = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'platforms', 'host', 'world', 'scenarios')


def cases(seconds):
    """name -> (image options, virtual seconds of the whole case)"""
    return {
        'idle': (['--airframe', '4001', '--vehicle-setup'], seconds),
        'bench_idle': (['--airframe', '4001'], seconds),
        'flight': (['--airframe', '4001', '--vehicle-setup', '--scenario',
                    os.path.join(SCENARIOS, 'first_flight_windy.scn')], 85),
    }


def totals(folder):
    """The instructions of every process of a run (the boot loader and the image it forks)."""
    count = 0

    for name in glob.glob(os.path.join(folder, 'callgrind.*')):
        with open(name) as f:
            for line in f:
                if line.startswith('totals:'):
                    count += int(line.split()[1])

    return count


def run(image, options, seconds):
    with tempfile.TemporaryDirectory(prefix='kav_instr_') as folder:
        shell_input = 'usleep %d\n' % int(seconds * 1000000)
        subprocess.run(['valgrind', '--tool=callgrind', '--callgrind-out-file=' + os.path.join(folder, 'callgrind.%p'),
                        image, '--root', os.path.join(folder, 'root'), '--pace', '0'] + options,
                       input=shell_input.encode(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        return totals(folder)


def main():
    parser = argparse.ArgumentParser(description='instructions per virtual second of the image (callgrind)')
    parser.add_argument('image')
    parser.add_argument('case', nargs='*', default=['idle', 'flight'])
    parser.add_argument('--seconds', type=float, default=20.0)
    args = parser.parse_args()
    table = cases(args.seconds)

    for name in args.case:
        if name not in table:
            sys.exit('unknown case %s (%s)' % (name, ', '.join(table)))

    for name in args.case:
        options, seconds = table[name]
        boot = run(args.image, options, 1.0)
        whole = run(args.image, options, seconds)

        if boot <= 0 or whole <= boot:
            sys.exit('%s: no callgrind counts (is valgrind installed?)' % name)

        print('%-10s %8.2f M instructions per virtual s (%.0f M in %g virtual s after a boot of %.0f M)' %
              (name, (whole - boot) / (seconds - 1.0) / 1e6, (whole - boot) / 1e6, seconds - 1.0, boot / 1e6))


if __name__ == '__main__':
    main()
