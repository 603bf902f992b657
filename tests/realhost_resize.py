#!/usr/bin/env python3
"""Resizes a table under a running cyclerp~ and seeklerp~ in the real host.

Plays host_patches/realhost_resize.pd, whose score grows the table from 515
to 1027 points, shrinks it to 259, resizes it to 700 (a size the oscillator
refuses) and back to 1027, recording both outputs after each resize. Checks
that the host ran to the end, and that every recording is exactly what the
objects must make of the table as it then was: the oscillator with the new
period from a phase carried over (or silence for 700 points), the reader
clamped to the new size. With --float-size 64 the host is a double-precision
one (Pd64): it records 64-bit files and the expected values keep double
precision where a normal host rounds to single.
"""
import argparse
import math
import os
import shutil
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import realhost_pdrun as pdrun  # noqa: E402

SAMPLE_RATE = 32768
FREQUENCY = 128
PHASES = [('p0', 515), ('p1', 1027), ('p2', 259), ('p3', 700), ('p4', 1027)]


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


# The host's sample rounding: single precision, or none for a Pd64 host.
sample = f32


def linear(frac, y1, y2):
    """The hold-fraction blend for h = 0, rounded as the objects round it."""
    if frac <= 0.0:
        return y1
    return sample((1.0 - frac) * y1 + sample(frac * y2))


def oscillator_output(tab, start, step, n):
    """n samples from position `start`, advancing `step` points per sample."""
    period = len(tab) - 3
    out = []
    for i in range(n):
        p = start + i * step
        k = math.floor(p)
        idx = k % period
        out.append(linear(sample(p - k), tab[idx + 1], tab[idx + 2]))
    return out


def check_oscillator(name, tab, out):
    period = len(tab) - 3
    if period <= 0 or period & (period - 1):
        if any(v != 0.0 for v in out):
            pdrun.fail(f'{name}: cyclerp~ plays a table of {len(tab)} points')
        return
    step = period * FREQUENCY / SAMPLE_RATE
    # The block where recording starts is the host's business: find the
    # starting position among quarter points, then demand every sample.
    probe = 32
    for q in range(4 * period):
        start = q / 4
        if oscillator_output(tab, start, step, probe) == out[:probe] and \
                oscillator_output(tab, start, step, len(out)) == out:
            return
    pdrun.fail(f'{name}: cyclerp~ output is not the {period}-point period of the table '
               f'at {step} points per sample; first samples {out[:8]}')


def check_reader(name, tab, index, out):
    maxindex = len(tab) - 3
    for i, (x, y) in enumerate(zip(index, out)):
        if x < 1.0:
            k, frac = 1, 0.0
        elif x >= maxindex + 1:
            k, frac = maxindex, 1.0
        else:
            k = int(x)
            frac = sample(x - k)
        want = linear(frac, tab[k], tab[k + 1])
        if y != want:
            pdrun.fail(f'{name}: seeklerp~ at index {x} gives {y}, not {want} '
                       f'(table of {len(tab)} points, sample {i})')


def main():
    ap = argparse.ArgumentParser()
    pdrun.add_host_arguments(ap)
    ap.add_argument('--plugins', required=True)
    ap.add_argument('--patches', required=True)
    ap.add_argument('--preload', default='')
    ap.add_argument('--float-size', type=int, choices=(32, 64), default=32)
    args = ap.parse_args()
    global sample
    if args.float_size == 64:
        sample = float

    work = pdrun.workdir('holdlerp-resize-')
    print(f'realhost_resize: files in {work}')
    pdrun.copy_into(work, os.path.join(args.patches, 'realhost_resize.pd'),
                    os.path.join(args.patches, 'realhost_resize.txt'))
    if args.float_size == 64:
        pdrun.write_doubles(work, 'realhost_resize.txt')
    host = pdrun.Host(args.pd, args.wine, args.preload)
    missing = host.check()
    if missing:
        pdrun.fail(missing)
    status, console = host.run(host.batch(args.plugins, 'realhost_resize.pd',
                                          ['-r', str(SAMPLE_RATE)]), work, 120)
    sys.stderr.write(console)
    if status != 0:
        pdrun.fail(f'the host exited with {status}')
    refusal = 'error: tab: number of points (700) not a power of 2 plus three'
    others = [l for l in console.splitlines() if pdrun.is_host_error(l) and l != refusal]
    if others:
        pdrun.fail(f'the host reported: {others[0]}')
    if refusal not in console.splitlines():
        pdrun.fail('cyclerp~ did not refuse the table of 700 points')

    for name, points in PHASES:
        files = {w: os.path.join(work, f'{name}_{w}.wav') for w in ('cyc', 'seek', 'idx', 'tab')}
        missing = [f for f in files.values() if not os.path.exists(f)]
        if missing:
            pdrun.fail(f'the host stopped before writing {missing[0]}')
        tab = pdrun.read_float_wav(files['tab'])
        if len(tab) != points:
            pdrun.fail(f'{name}: the table has {len(tab)} points, the score asked for {points}')
        check_oscillator(name, tab, pdrun.read_float_wav(files['cyc']))
        check_reader(name, tab, pdrun.read_float_wav(files['idx']),
                     pdrun.read_float_wav(files['seek']))
    print(f'realhost_resize: {len(PHASES)} resizes checked in Pd {host.version()}')
    shutil.rmtree(work)


if __name__ == '__main__':
    main()
