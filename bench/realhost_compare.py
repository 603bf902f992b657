#!/usr/bin/env python3
"""CPU cost of cyclerp~ and seeklerp~ in the real Pd host, beside Pd's own
table objects (tabosc4~, tabread4~, tabread~).

Method: for each object the script writes a patch with K instances of it, all
fed from one shared input (a frequency from an LFO between 330 and 550 Hz for
the oscillators, and a steady one from [sig~ 440] as fixed-pitch voices have;
a [phasor~]-driven index over the whole table for the readers) and, for the varying-hold cases, one shared hold signal from an LFO
between 0 and 0.9 on the second inlet; plus a baseline patch with the same
inputs and no reader. Pd runs each patch in batch mode
(-batch: DSP as fast as possible in logical time): [loadbang] fills the tables
and switches DSP on, a [delay] of N seconds of logical time sends "pd quit".
The process CPU time (user + system, from the child's resource usage) of a
patch minus that of its baseline, divided by K x N x sample rate, is the cost
per instance-sample. Runs are interleaved (every patch once per round) and the
median of the rounds is reported, so that slow drifts of a shared machine hit
every object alike.

In a host with multichannel signals (Pd 0.54 and later) each object also
runs as 8-channel objects, K / 8 of them, fed from [snake~ in 8] with the
shared input on all eight inlets (the hold, where there is one, a single
channel for all eight), beside a baseline patch with the same [snake~ in 8]:
the cost per channel-sample of an 8-channel object against that of the
single-channel objects on the same inputs. An older host skips these cases
and says so.

Where a double-precision host (pd64, Debian 13's puredata64-core) is found,
the same cases run in it too, on the build's Pd64 files, and a second table
gives their figures; without one the script says so and gives the normal
host's alone.

With --against OLD, the files in OLD and those in --build are measured in
turn, --runs times (the order swapped every run), and one table gives each
object's ratio (as in the tables above, to three places) for both, the
medians over the runs: a change measured side by side in one run.

Usage: bench/realhost_compare.py [--build build] [--instances 200]
       [--seconds 20] [--rounds 5] [--pd64 PATH] [--against OLD [--runs 3]]
(--build build/kernel-baseline measures the baseline kernel variant.)
"""

import argparse
import glob
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile

PD = "/usr/lib/puredata/bin/pd"
PD64 = "/usr/lib/puredata/bin/pd64"
SAMPLE_RATE = 44100
OSC_POINTS = 2048     # oscillator tables: 2048 + 3 points
READ_POINTS = 2048    # reader tables: 2048 + 3 points, index over [1, 2049)


def patch(body_objects, hold_objects, instances, reader, seconds, channels=1):
    """Pd patch text: the control objects, the inputs, then `instances`
    copies of `reader` (None for the baseline) fed from the last input
    object, and on their second inlet from the last hold object if any.
    With `channels` > 1 the input goes through [snake~ in channels], the
    same signal on every inlet, baseline included."""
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

    def chain(texts, x):
        previous = None
        for i, text in enumerate(texts):
            current = obj("obj %d %d %s" % (x, 120 + 20 * i, text))
            if previous is not None:
                connects.append((previous, 0, current, 0))
            previous = current
        return previous

    main = chain(body_objects, 10)
    if channels > 1:
        snake = obj("obj 10 %d snake~ in %d" % (120 + 20 * len(body_objects), channels))
        connects += [(main, 0, snake, k) for k in range(channels)]
        main = snake
    hold = chain(hold_objects, 200)
    if reader:
        for i in range(instances):
            r = obj("obj %d %d %s" % (10 + (i % 20) * 25, 200 + (i // 20) * 20, reader))
            connects.append((main, 0, r, 0))
            if hold is not None:
                connects.append((hold, 0, r, 1))

    lines += ["#X connect %d %d %d %d;" % c for c in connects]
    return "\n".join(lines) + "\n"


def run_pd(pd, path, build):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    result = subprocess.run(
        [pd, "-nogui", "-noaudio", "-nomidi", "-batch", "-noprefs", "-r", str(SAMPLE_RATE),
         "-path", build, "-open", path],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=False)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if result.returncode != 0 or "couldn't create" in result.stdout or "error:" in result.stdout:
        sys.exit("pd failed on %s:\n%s" % (path, result.stdout))
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def pd_version(pd):
    """The host's version as (major, minor, bugfix), from its -version line."""
    result = subprocess.run([pd, "-version"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, check=False)
    match = re.search(r"Pd-(\d+)\.(\d+)\.(\d+)", result.stdout)
    if not match:
        sys.exit("cannot tell the version of %s:\n%s" % (pd, result.stdout))
    return tuple(int(v) for v in match.groups())


def find_pd64(given):
    """The double-precision host to measure too, or None."""
    if given:
        return given
    if os.access(PD64, os.X_OK):
        return PD64
    return shutil.which("pd64")


CHANNELS = 8  # of the multichannel objects
OBJECTS = ("cyclerp~ h=0", "cyclerp~ h varying", "cyclerp~ h=0, steady",
           "cyclerp~ h varying, steady", "seeklerp~ h=0", "seeklerp~ h varying")
BASELINES = ("osc baseline", "osc baseline, hold LFO", "osc baseline, steady",
             "osc baseline, steady, hold LFO", "read baseline", "read baseline, hold LFO")


def measure(pd, build, args, multichannel):
    """ns per instance-sample of each object in host `pd` (per
    channel-sample for the multichannel cases), and the medians of the
    baselines' run times."""
    # A frequency between 330 and 550 Hz, an index sweeping the whole table
    # twice a second clear of both ends, a hold fraction between 0 and 0.9.
    osc_input = ["osc~ 0.5", "*~ 110", "+~ 440"]
    steady_input = ["sig~ 440"]
    read_input = ["phasor~ 2", "*~ %d" % READ_POINTS, "+~ 1"]
    hold_lfo = ["osc~ 0.3", "*~ 0.45", "+~ 0.45"]
    cases = {
        "osc baseline": (osc_input, [], None),
        "osc baseline, hold LFO": (osc_input, hold_lfo, None),
        "cyclerp~ h=0": (osc_input, [], "cyclerp~ osc 0"),
        "cyclerp~ h varying": (osc_input, hold_lfo, "cyclerp~ osc"),
        "tabosc4~": (osc_input, [], "tabosc4~ osc"),
        "osc baseline, steady": (steady_input, [], None),
        "osc baseline, steady, hold LFO": (steady_input, hold_lfo, None),
        "cyclerp~ h=0, steady": (steady_input, [], "cyclerp~ osc 0"),
        "cyclerp~ h varying, steady": (steady_input, hold_lfo, "cyclerp~ osc"),
        "tabosc4~, steady": (steady_input, [], "tabosc4~ osc"),
        "read baseline": (read_input, [], None),
        "read baseline, hold LFO": (read_input, hold_lfo, None),
        "seeklerp~ h=0": (read_input, [], "seeklerp~ rd 0"),
        "seeklerp~ h varying": (read_input, hold_lfo, "seeklerp~ rd"),
        "tabread4~": (read_input, [], "tabread4~ rd"),
        "tabread~": (read_input, [], "tabread~ rd"),
    }
    # The same inputs through [snake~ in 8]: "NAME, 8 channels".
    wide = {}
    if multichannel:
        for name in BASELINES + OBJECTS:
            wide[name + ", %d channels" % CHANNELS] = cases[name]
    objects = args.instances // CHANNELS
    times = {name: [] for name in list(cases) + list(wide)}
    with tempfile.TemporaryDirectory() as tmp:
        paths = {}
        for k, name in enumerate(times):
            inputs, holds, reader = cases[name] if name in cases else wide[name]
            paths[name] = os.path.join(tmp, "case%d.pd" % k)
            with open(paths[name], "w") as f:
                if name in cases:
                    f.write(patch(inputs, holds, args.instances, reader, args.seconds))
                else:
                    f.write(patch(inputs, holds, objects, reader, args.seconds, CHANNELS))
        for r in range(args.rounds):
            for name in times:
                times[name].append(run_pd(pd, paths[name], build))
            print("%s: round %d of %d done" % (pd, r + 1, args.rounds), file=sys.stderr)

    samples = args.instances * args.seconds * SAMPLE_RATE
    channel_samples = objects * CHANNELS * args.seconds * SAMPLE_RATE
    median = {name: statistics.median(t) for name, t in times.items()}

    def per_sample(name, base):
        return (median[name] - median[base]) / samples * 1e9

    ns = {}
    for name in ("cyclerp~ h=0", "tabosc4~"):
        ns[name] = per_sample(name, "osc baseline")
    ns["cyclerp~ h varying"] = per_sample("cyclerp~ h varying", "osc baseline, hold LFO")
    for name in ("cyclerp~ h=0, steady", "tabosc4~, steady"):
        ns[name] = per_sample(name, "osc baseline, steady")
    ns["cyclerp~ h varying, steady"] = per_sample("cyclerp~ h varying, steady",
                                                  "osc baseline, steady, hold LFO")
    for name in ("seeklerp~ h=0", "tabread4~", "tabread~"):
        ns[name] = per_sample(name, "read baseline")
    ns["seeklerp~ h varying"] = per_sample("seeklerp~ h varying", "read baseline, hold LFO")
    suffix = ", %d channels" % CHANNELS
    for name in OBJECTS if multichannel else ():
        base = ("osc" if name.startswith("cyclerp~") else "read") + " baseline"
        if name.endswith("steady"):
            base += ", steady"
        if "varying" in name:
            base += ", hold LFO"
        ns[name + suffix] = ((median[name + suffix] - median[base + suffix])
                             / channel_samples * 1e9)
    return ns, median


def report_channels(ns, args, version):
    """The multichannel table, or why there is none."""
    if "cyclerp~ h=0, %d channels" % CHANNELS not in ns:
        print("Pd %d.%d.%d has no multichannel signals: the %d-channel cases are skipped."
              % (version + (CHANNELS,)))
        return
    objects = args.instances // CHANNELS
    print()
    print("%d-channel objects (%d of them, fed from [snake~ in %d]) against %d single-channel "
          "objects on the same inputs:" % (CHANNELS, objects, CHANNELS, args.instances))
    print("| object | %d channels, ns per channel-sample | single-channel, ns per "
          "instance-sample | ratio |" % CHANNELS)
    print("|---|---|---|---|")
    for name in OBJECTS:
        wide = ns[name + ", %d channels" % CHANNELS]
        print("| %s | %.2f | %.2f | %.2f |" % (name, wide, ns[name], wide / ns[name]))


def report(title, ns, median, args):
    print("%s: %d instances, %d s of logical time at %d Hz, block 64, median of %d rounds"
          % (title, args.instances, args.seconds, SAMPLE_RATE, args.rounds))
    print("baselines: oscillators %.2f s (%.2f s with the hold LFO), readers %.2f s (%.2f s)"
          % (median["osc baseline"], median["osc baseline, hold LFO"],
             median["read baseline"], median["read baseline, hold LFO"]))
    print("| object | ns per instance-sample | ratio |")
    print("|---|---|---|")
    for name in ("cyclerp~ h=0", "cyclerp~ h varying"):
        print("| %s | %.2f | %.2f x tabosc4~ |" % (name, ns[name], ns[name] / ns["tabosc4~"]))
    print("| tabosc4~ | %.2f | |" % ns["tabosc4~"])
    for name in ("cyclerp~ h=0, steady", "cyclerp~ h varying, steady"):
        print("| %s | %.2f | %.2f x tabosc4~, steady |"
              % (name, ns[name], ns[name] / ns["tabosc4~, steady"]))
    print("| tabosc4~, steady | %.2f | |" % ns["tabosc4~, steady"])
    for name in ("seeklerp~ h=0", "seeklerp~ h varying"):
        print("| %s | %.2f | %.2f x tabread~, %.2f x tabread4~ |"
              % (name, ns[name], ns[name] / ns["tabread~"], ns[name] / ns["tabread4~"]))
    print("| tabread4~ | %.2f | |" % ns["tabread4~"])
    print("| tabread~ | %.2f | |" % ns["tabread~"])


def ratios(ns):
    """Each object's ratio as the report's tables give it: an oscillator's
    to tabosc4~ on the same frequency, a reader's to tabread~, an 8-channel
    object's to the single-channel objects."""
    r = {}
    for name in ("cyclerp~ h=0", "cyclerp~ h varying"):
        r[name] = ns[name] / ns["tabosc4~"]
    for name in ("cyclerp~ h=0, steady", "cyclerp~ h varying, steady"):
        r[name] = ns[name] / ns["tabosc4~, steady"]
    for name in ("seeklerp~ h=0", "seeklerp~ h varying"):
        r[name] = ns[name] / ns["tabread~"]
    for name in OBJECTS:
        wide = name + ", %d channels" % CHANNELS
        if wide in ns:
            r[wide] = ns[wide] / ns[name]
    return r


def compare(title, pd, old, new, args, multichannel):
    """The --against table: old and new in turn, --runs times."""
    runs = {old: [], new: []}
    for k in range(args.runs):
        for build in ((old, new) if k % 2 == 0 else (new, old)):
            ns, _ = measure(pd, build, args, multichannel)
            runs[build].append((ns, ratios(ns)))
    print("%s: %s against %s, %d runs of each (the order swapped every run), each the median "
          "of %d rounds of %d instances, %d s; ns per instance-sample (channel-sample for "
          "several channels) and the ratio, medians over the runs"
          % (title, new, old, args.runs, args.rounds, args.instances, args.seconds))
    print("| object | ns, old | ns, new | change | ratio, old | ratio, new |")
    print("|---|---|---|---|---|---|")

    def median_of(build, part, name):
        return statistics.median(r[part][name] for r in runs[build])

    for name in runs[old][0][1]:
        before, after = median_of(old, 0, name), median_of(new, 0, name)
        print("| %s | %.3f | %.3f | %+.1f %% | %.3f | %.3f |"
              % (name, before, after, (after / before - 1) * 100, median_of(old, 1, name),
                 median_of(new, 1, name)))
    for name in ("tabosc4~", "tabosc4~, steady", "tabread~"):
        print("| %s | %.3f | %.3f | %+.1f %% | | |"
              % (name, median_of(old, 0, name), median_of(new, 0, name),
                 (median_of(new, 0, name) / median_of(old, 0, name) - 1) * 100))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build", help="folder with the plug-in files")
    parser.add_argument("--instances", type=int, default=200)
    parser.add_argument("--seconds", type=int, default=20, help="logical seconds per run")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--pd64", help="the double-precision host (default: pd64 if found)")
    parser.add_argument("--against", help="folder with other plug-in files to compare with")
    parser.add_argument("--runs", type=int, default=3, help="runs of each build (--against)")
    args = parser.parse_args()
    builds = [os.path.abspath(b) for b in (args.build, args.against) if b]
    for build in builds:
        if not os.path.exists(os.path.join(build, "cyclerp~.pd_linux")):
            sys.exit("no cyclerp~.pd_linux in %s: build first" % build)

    def run_in(title, pd, version):
        multichannel = version >= (0, 54, 0)
        if args.against:
            compare(title, pd, builds[1], builds[0], args, multichannel)
            return
        ns, median = measure(pd, builds[0], args, multichannel)
        report(title, ns, median, args)
        report_channels(ns, args, version)

    version = pd_version(PD)
    run_in("Pd %d.%d.%d" % version, PD, version)
    pd64 = find_pd64(args.pd64)
    if not pd64:
        print("\nNo pd64 host found (Debian 13's puredata64-core has one): no Pd64 figures "
              "from the real host; build/holdlerp_bench64 gives those of the test host.")
        return
    for build in builds:
        if not glob.glob(os.path.join(build, "cyclerp~.linux-*-64.so")):
            sys.exit("no Pd64 files (cyclerp~.linux-<cpu>-64.so) in %s: build first" % build)
    print()
    version = pd_version(pd64)
    run_in("Pd64 %d.%d.%d (%s)" % (version + (pd64,)), pd64, version)


if __name__ == "__main__":
    main()
