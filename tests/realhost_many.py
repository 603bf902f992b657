#!/usr/bin/env python3
"""Thousands of cyclerp~ and seeklerp~ objects in the real host, switching
tables with set every few blocks for a long batch run.

Generates the patch (COUNT objects of each class, all oscillators on one
frequency signal, all readers on one index signal, sets to every object
every 6 ms, about 4 blocks), runs it, and checks that the host finishes
cleanly, that the summed outputs recorded near the end are finite and within
what the tables allow, and that the host's resident memory stays flat from
a warm-up mark to the end (sampled from /proc while it runs).
"""
import argparse
import math
import os
import shutil
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import realhost_pdrun as pdrun  # noqa: E402

# Tables: the oscillators cycle through t0..t2, the readers through t0..t3.
TABLES = [('t0', 515, 'sinesum 512 1'), ('t1', 1027, 'sinesum 1024 0 1'),
          ('t2', 259, 'cosinesum 256 0 0 1'), ('t3', 700, 'const 0.5')]


class patch:
    def __init__(self):
        self.boxes = []
        self.wires = []

    def box(self, text, x=10, y=10):
        kind = 'msg' if text.startswith('msg ') else 'obj'
        body = text[4:] if kind == 'msg' else text
        self.boxes.append(f'#X {kind} {x} {y} {body};')
        return len(self.boxes) - 1

    def wire(self, a, b, outlet=0, inlet=0):
        self.wires.append(f'#X connect {a} {outlet} {b} {inlet};')

    def text(self):
        return '\n'.join(['#N canvas 0 0 800 600 12;'] + self.boxes + self.wires) + '\n'


def generate(count, run_ms, warm_ms):
    p = patch()
    load = p.box('loadbang')
    order = p.box('t b b')
    p.wire(load, order)
    for name, points, _ in TABLES:
        p.box(f'table {name} {points}', 600)
    fill = p.box('msg ' + ' '.join(f'\\; {n} {m}' for n, _, m in TABLES) + ' \\; pd dsp 1')
    p.wire(order, fill, 1)

    # The switching clock: a counter stepping every 6 ms.
    metro = p.box('metro 6')
    p.wire(order, metro, 0)
    counter = p.box('f')
    plus = p.box('+ 1')
    p.wire(metro, counter)
    p.wire(counter, plus)
    p.wire(plus, counter, 0, 1)

    relays = {}
    for kind, tables in (('cyclerp~', 3), ('seeklerp~', 4)):
        mod = p.box(f'mod {tables}')
        p.wire(counter, mod)
        sel = p.box('sel ' + ' '.join(str(i) for i in range(tables)))
        p.wire(mod, sel)
        relay = p.box('t a')
        for i in range(tables):
            m = p.box(f'msg set t{i}')
            p.wire(sel, m, i)
            p.wire(m, relay)
        relays[kind] = relay

    osc = p.box('osc~ 0.5')
    depth = p.box('*~ 200')
    centre = p.box('+~ 300')
    p.wire(osc, depth)
    p.wire(depth, centre)
    ramp = p.box('phasor~ 3')
    span = p.box('*~ 1100')
    low = p.box('-~ 50')
    p.wire(ramp, span)
    p.wire(span, low)
    sources = {'cyclerp~': centre, 'seeklerp~': low}

    sums = {}
    rec = p.box('r rec')
    for kind, name in (('cyclerp~', 'csum'), ('seeklerp~', 'ssum')):
        p.box(f'table {name} 4096', 600)
        scale = p.box('*~ 1')
        write = p.box(f'tabwrite~ {name}')
        p.wire(scale, write)
        p.wire(rec, write)
        sums[kind] = scale
    sf = p.box('r sf')
    soundfiler = p.box('soundfiler')
    p.wire(sf, soundfiler)

    mark = p.box('print mark')
    for at, what in ((warm_ms, 'msg warm'),
                     (run_ms - 200, 'msg \\; rec bang'),
                     (run_ms - 50, 'msg \\; sf write -bytes 4 csum.wav csum'
                                   ' \\; sf write -bytes 4 ssum.wav ssum'),
                     (run_ms, 'msg end')):
        d = p.box(f'delay {at}')
        p.wire(order, d, 0)
        m = p.box(what)
        p.wire(d, m)
        if what in ('msg warm', 'msg end'):
            p.wire(m, mark)
    quit_delay = p.box(f'delay {run_ms + 1}')
    p.wire(order, quit_delay, 0)
    p.wire(quit_delay, p.box('msg \\; pd quit'))

    for i in range(count):
        for kind in ('cyclerp~', 'seeklerp~'):
            hold = (i % 5) * 0.25
            x = p.box(f'{kind} t{i % 3} {hold}', 10 + (i % 40) * 20, 200 + (i // 40) * 2)
            p.wire(sources[kind], x)
            p.wire(relays[kind], x)
            p.wire(x, sums[kind])
    return p.text()


def rss_kib(pid):
    try:
        with open(f'/proc/{pid}/status') as f:
            for line in f:
                if line.startswith('VmRSS:'):
                    return int(line.split()[1])
    except OSError:
        return None
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--pd', required=True)
    ap.add_argument('--plugins', required=True)
    ap.add_argument('--preload', default='')
    ap.add_argument('--count', type=int, default=2000)
    ap.add_argument('--seconds', type=float, default=20.0, help='logical run time')
    ap.add_argument('--max-growth-kib', type=int, default=2048)
    args = ap.parse_args()

    run_ms = int(args.seconds * 1000)
    work = pdrun.workdir('holdlerp-many-')
    print(f'realhost_many: files in {work}')
    with open(os.path.join(work, 'many.pd'), 'w') as f:
        # Memory is compared from one logical second in, once the graph is
        # built and every table has been bound at least once.
        f.write(generate(args.count, run_ms, min(1000, run_ms // 4)))

    cmd = pdrun.host_command(args.pd, args.plugins, 'many.pd')
    started = time.monotonic()
    proc = subprocess.Popen(cmd, cwd=work, env=pdrun.host_environment(args.preload),
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    samples, marks, lines = [], {}, []

    def read_stderr():
        for line in proc.stderr:
            lines.append(line)
            if line.startswith('mark: '):
                marks[line[6:].strip()] = len(samples)

    reader = threading.Thread(target=read_stderr)
    reader.start()
    while proc.poll() is None:
        rss = rss_kib(proc.pid)
        if rss is not None:
            samples.append(rss)
        time.sleep(0.02)
        if time.monotonic() - started > 300:
            proc.kill()
            pdrun.fail('the host did not finish within 300 s')
    reader.join()
    wall = time.monotonic() - started
    errors = [l for l in lines if pdrun.is_host_error(l)]
    for l in lines[:20]:
        sys.stderr.write(l)
    if proc.returncode != 0:
        pdrun.fail(f'the host exited with {proc.returncode}')
    if errors:
        pdrun.fail(f'the host reported {len(errors)} errors, the first: {errors[0].strip()}')

    if 'warm' not in marks or 'end' not in marks:
        pdrun.fail('the host never reached the end of the run')
    window = samples[marks['warm']:marks['end']]
    if len(window) < 20:
        pdrun.fail(f'only {len(window)} memory samples between the marks: lengthen the run')
    # The first samples of the window against the highest one after it: a
    # leak shows as growth, sampling noise as a few pages either way.
    base = min(window[:5])
    growth = max(window) - base
    print(f'realhost_many: {args.count} objects of each class, {args.seconds:g} s logical in '
          f'{wall:.1f} s, VmRSS {base} KiB at warm-up, {window[-1]} KiB at the end, '
          f'largest growth {growth} KiB over {len(window)} samples')
    if growth > args.max_growth_kib:
        pdrun.fail(f'the host grew by {growth} KiB from the warm-up to the end')

    tables = {'cyclerp~': 1.0, 'seeklerp~': 1.0}
    for kind, name in (('cyclerp~', 'csum'), ('seeklerp~', 'ssum')):
        out = pdrun.read_float_wav(os.path.join(work, f'{name}.wav'))
        bound = args.count * tables[kind] * 1.001
        bad = [v for v in out if not math.isfinite(v) or abs(v) > bound]
        if bad:
            pdrun.fail(f'{kind} sum {bad[0]} is not within +-{bound}')
        if max(abs(v) for v in out) == 0.0:
            pdrun.fail(f'{kind} objects are all silent at the end of the run')
    shutil.rmtree(work)


if __name__ == '__main__':
    main()
