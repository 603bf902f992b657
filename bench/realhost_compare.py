#!/usr/bin/env python3
"""CPU cost of cyclerp~ and seeklerp~ in the real Pd host, beside Pd's own
table objects (tabosc4~, tabread4~, tabread~).

Method: for each object the script writes a patch with K instances of it, all
fed from one shared input (a [sig~] frequency for the oscillators, a
[phasor~]-driven index over the whole table for the readers), plus a baseline
patch with the same inputs and no reader. Pd runs each patch in batch mode
(-batch: DSP as fast as possible in logical time): [loadbang] fills the tables
and switches DSP on, a [delay] of N seconds of logical time sends "pd quit".
The process CPU time (user + system, from the child's resource usage) of a
patch minus that of its baseline, divided by K x N x sample rate, is the cost
per instance-sample. Runs are interleaved (every patch once per round) and the
median of the rounds is reported, so that slow drifts of a shared machine hit
every object alike.

Usage: bench/realhost_compare.py [--build build] [--instances 300]
       [--seconds 20] [--rounds 5] [--hold 0]
"""

import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile

PD = "/usr/lib/puredata/bin/pd"
SAMPLE_RATE = 44100
OSC_POINTS = 512      # oscillator tables: 512 + 3 points
READ_POINTS = 1024    # reader tables: 1024 + 3 points, index over [1, 1025)


def patch(body_objects, instances, reader, seconds):
    """Pd patch text: the control objects, the inputs, then `instances`
    copies of `reader` (None for the baseline) fed from the last input."""
    lines = ["#N canvas 0 0 600 400 10;"]
    objects = []

    def obj(text):
        objects.append(text)
        lines.append("#X %s;" % text)
        return len(objects) - 1

    connects = []
    bang = obj("obj 10 10 loadbang")
    order = obj("obj 10 30 t b b")
    fill = obj("msg 100 50 \\; osc sinesum %d 1 \\; rd sinesum %d 1"
               % (OSC_POINTS, READ_POINTS))
    start = obj("msg 10 50 \\; pd dsp 1")
    delay = obj("obj 10 70 delay %d" % (seconds * 1000))
    quit_msg = obj("msg 10 90 \\; pd quit")
    obj("obj 200 10 table osc %d" % (OSC_POINTS + 3))
    obj("obj 200 30 table rd %d" % (READ_POINTS + 3))
    connects += [(bang, 0, order, 0), (order, 1, fill, 0), (order, 0, start, 0),
                 (order, 0, delay, 0), (delay, 0, quit_msg, 0)]

    previous = None
    for i, text in enumerate(body_objects):
        current = obj("obj 10 %d %s" % (120 + 20 * i, text))
        if previous is not None:
            connects.append((previous, 0, current, 0))
        previous = current
    if reader:
        for i in range(instances):
            r = obj("obj %d %d %s" % (10 + (i % 20) * 25, 200 + (i // 20) * 20, reader))
            connects.append((previous, 0, r, 0))

    lines += ["#X connect %d %d %d %d;" % c for c in connects]
    return "\n".join(lines) + "\n"


def run_pd(path, build):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    result = subprocess.run(
        [PD, "-nogui", "-noaudio", "-nomidi", "-batch", "-noprefs", "-r", str(SAMPLE_RATE),
         "-path", build, "-open", path],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=False)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if result.returncode != 0 or "couldn't create" in result.stdout or "error:" in result.stdout:
        sys.exit("pd failed on %s:\n%s" % (path, result.stdout))
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build", help="folder with the plug-in files")
    parser.add_argument("--instances", type=int, default=300)
    parser.add_argument("--seconds", type=int, default=20, help="logical seconds per run")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--hold", default="0", help="hold fraction (creation argument)")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    if not os.path.exists(os.path.join(build, "cyclerp~.pd_linux")):
        sys.exit("no cyclerp~.pd_linux in %s: build first" % build)

    osc_input = ["sig~ 440"]
    # An index sweeping the whole table twice a second, clear of both ends.
    read_input = ["phasor~ 2", "*~ %d" % READ_POINTS, "+~ 1"]
    cases = {
        "osc baseline": (osc_input, None),
        "cyclerp~": (osc_input, "cyclerp~ osc %s" % args.hold),
        "tabosc4~": (osc_input, "tabosc4~ osc"),
        "read baseline": (read_input, None),
        "seeklerp~": (read_input, "seeklerp~ rd %s" % args.hold),
        "tabread4~": (read_input, "tabread4~ rd"),
        "tabread~": (read_input, "tabread~ rd"),
    }
    times = {name: [] for name in cases}
    with tempfile.TemporaryDirectory() as tmp:
        paths = {}
        for name, (inputs, reader) in cases.items():
            paths[name] = os.path.join(tmp, name.replace(" ", "_").replace("~", "") + ".pd")
            with open(paths[name], "w") as f:
                f.write(patch(inputs, args.instances, reader, args.seconds))
        for r in range(args.rounds):
            for name in cases:
                times[name].append(run_pd(paths[name], build))
            print("round %d of %d done" % (r + 1, args.rounds), file=sys.stderr)

    samples = args.instances * args.seconds * SAMPLE_RATE
    median = {name: statistics.median(t) for name, t in times.items()}

    def per_sample(name, base):
        return (median[name] - median[base]) / samples * 1e9

    ns = {}
    for name in ("cyclerp~", "tabosc4~"):
        ns[name] = per_sample(name, "osc baseline")
    for name in ("seeklerp~", "tabread4~", "tabread~"):
        ns[name] = per_sample(name, "read baseline")

    print("%d instances, %d s of logical time at %d Hz, block 64, hold %s, median of %d rounds"
          % (args.instances, args.seconds, SAMPLE_RATE, args.hold, args.rounds))
    print("baselines: oscillators %.2f s, readers %.2f s of CPU"
          % (median["osc baseline"], median["read baseline"]))
    print("| object | ns per instance-sample | ratio |")
    print("|---|---|---|")
    print("| cyclerp~ | %.2f | %.2f x tabosc4~ |" % (ns["cyclerp~"], ns["cyclerp~"] / ns["tabosc4~"]))
    print("| tabosc4~ | %.2f | |" % ns["tabosc4~"])
    print("| seeklerp~ | %.2f | %.2f x tabread4~, %.2f x tabread~ |"
          % (ns["seeklerp~"], ns["seeklerp~"] / ns["tabread4~"], ns["seeklerp~"] / ns["tabread~"]))
    print("| tabread4~ | %.2f | |" % ns["tabread4~"])
    print("| tabread~ | %.2f | |" % ns["tabread~"])


if __name__ == "__main__":
    main()
