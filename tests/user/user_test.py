#!/usr/bin/env python3
"""What a Pd user gets, checked in the real host (Debian's Pd, off-line:
batch mode, no audio, no GUI): the help patches as opened, the installed
folder, the deken archive and the demo.

usage: user_test.py CHECK [options]      (see --help of each CHECK)

Every host run must leave a console free of error lines, and every class
must be loaded from the folder under test: the host runs with -verbose,
which names each file it tried, and with HOME pointed at a folder of the
test's own, so that nothing the user installed can stand in for it. With
--pd64, the installed folder and the deken archive are also tried in the
double-precision host, which must load the Pd64 files (--suffix64) from
the same folder.
Exit status 0 when the check passes, 1 with the reasons printed otherwise.
"""

import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import wave
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from realhost_pdrun import SEARCH_LINE, Host, add_host_arguments, host_from  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
# Batch mode runs as fast as it can and stops only at a patch's own quit;
# this bounds a run whose quit never comes.
PD_TIMEOUT_SECONDS = 60
# Console lines that mean something went wrong: objects that could not be
# created, messages nothing understood, missing arrays or files, warnings.
ERROR_LINE = re.compile(r"error|couldn't|could not|can't|cannot|no such|bad arguments"
                        r"|no method|expected|warning|unknown|not found|overflow|DSP loop",
                        re.IGNORECASE)
LIBRARY_FILES = ("holdlerp-meta.pd", "README.md", "CHANGELOG.md", "LICENSE")
# deken's platform names of the other platforms' files, by suffix; the
# double-precision hosts' files carry theirs in the name.
PLATFORM_OF_SUFFIX = {".m_i386": "Windows-i386-32", ".m_amd64": "Windows-amd64-32",
                      ".l_i386": "Linux-i386-32", ".l_amd64": "Linux-amd64-32",
                      ".l_arm64": "Linux-arm64-32", ".d_amd64": "Darwin-amd64-32",
                      ".d_arm64": "Darwin-arm64-32",
                      ".linux-amd64-64.so": "Linux-amd64-64",
                      ".linux-arm64-64.so": "Linux-arm64-64",
                      ".windows-amd64-64.dll": "Windows-amd64-64"}
# Universal files: every processor each holds is a platform of its own.
PLATFORMS_OF_UNIVERSAL_SUFFIX = {".d_fat": ("Darwin-amd64-32", "Darwin-arm64-32"),
                                 ".darwin-fat-64.so": ("Darwin-amd64-64", "Darwin-arm64-64")}
# Plug-in suffixes of other platforms' builds that may come along.
OTHER_PLATFORM_SUFFIXES = tuple(PLATFORM_OF_SUFFIX) + tuple(PLATFORMS_OF_UNIVERSAL_SUFFIX)


class Failure(Exception):
    pass


# ------------------------------------------------------------------ host runs

def run_pd(opts, args, work, cwd=None, host=None):
    """Runs the host (`host`, by default the one the options name) with
    `args` after the common options and returns the console lines, once
    their errors are checked."""
    host = host or host_from(opts)
    missing = host.check()
    if missing:
        raise Failure(missing)
    home = os.path.join(work, "empty-home")
    os.makedirs(home, exist_ok=True)
    # -nrt: an off-line run needs no real-time priority. Run as root, Pd
    # takes it and starts a watchdog process, whose -verbose lines reach the
    # console at a time of their own, even inside a probe's line.
    args = ["-nogui", "-noaudio", "-batch", "-stderr", "-noprefs", "-verbose", "-nrt"] + args
    print("$ " + " ".join(host.command(args)))
    try:
        status, console = host.run(args, cwd or work, PD_TIMEOUT_SECONDS, home=home)
    except subprocess.TimeoutExpired as e:
        raise Failure(f"pd did not quit within {PD_TIMEOUT_SECONDS} s; console:\n"
                      + (e.output or b"").decode(errors="replace"))
    lines = console.splitlines()
    for line in lines:
        if not (SEARCH_LINE.match(line) and line.endswith(" failed")):
            print(line)
    if status != 0:
        raise Failure(f"pd exited with status {status}")
    errors = [l for l in lines if not SEARCH_LINE.match(l) and ERROR_LINE.search(l)]
    if errors:
        raise Failure("error lines on the console:\n  " + "\n  ".join(errors))
    return lines


def check_loaded_from(host, lines, classes, suffix, folder):
    """Each class's plug-in file was the one in `folder`. -verbose names
    every file tried while searching."""
    loaded = {}
    for line in lines:
        m = SEARCH_LINE.match(line)
        if m and m.group(2) == "succeeded":
            path = host.local(m.group(1))
            loaded[os.path.basename(path)] = os.path.dirname(path)
    problems = []
    for cls in classes:
        where = loaded.get(cls + suffix)
        if where != os.path.normpath(os.path.abspath(folder)):
            problems.append(f"{cls}{suffix} was loaded from {where or 'nowhere'}, "
                            f"not from {folder}")
    if problems:
        raise Failure("\n".join(problems))


def probe_value(lines, prefix):
    """The number of the console line '<prefix> <number>'."""
    for line in lines:
        if line.startswith(prefix + " "):
            return float(line[len(prefix) + 1:])
    raise Failure(f"no line '{prefix} <number>' on the console")


# The kinds of record that make a box of the canvas they are in, counted
# by "#X connect" (a subpatch or graph is the box its "#X restore" ends).
BOX_RECORDS = {"obj", "msg", "text", "floatatom", "symbolatom", "listbox", "restore"}


def patch_records(path):
    """The records of a patch file, each without its closing ';' (a
    semicolon escaped with a backslash, inside a message box, closes none)."""
    with open(path) as f:
        text = f.read()
    return [r.strip() for r in re.split(r"(?<!\\);[ \t]*(?:\n|$)", text) if r.strip()]


def patch_layout(path):
    """The boxes of a patch's own canvas, as (kind, text) in the order the
    connections count them, and its connections (from, outlet, to, inlet)."""
    boxes, connections, depth = [], [], 0
    for record in patch_records(path):
        words = record.split()
        if words[:2] == ["#N", "canvas"]:
            depth += 1
        elif words[0] == "#X" and depth >= 1:
            if words[1] == "restore":
                depth -= 1
            if depth == 1 and words[1] in BOX_RECORDS:
                boxes.append((words[1], " ".join(words[4:])))
            elif depth == 1 and words[1] == "connect":
                connections.append(tuple(int(w) for w in words[2:6]))
    return boxes, connections


def patch_pictures(path):
    """The arrays NAME that the patch draws with [tabwrite~ $0-NAME], in
    any of its subpatches (which share the patch's $0)."""
    with open(path) as f:
        return re.findall(r"\btabwrite~ \\\$0-(\S+?)[;,\s]", f.read())


def example_opener(help_patch):
    """(box, boxes, FILE) for the example patch FILE that the help opens
    with a message box '; pd open FILE $1', $1 being the help's own folder:
    the box a user clicks, the first of the chain that ends in that message
    box, and the number of boxes on the help's canvas."""
    boxes, connections = patch_layout(help_patch)
    targets = [(i, m.group(1)) for i, (kind, text) in enumerate(boxes)
               if kind == "msg" and (m := re.search(r"pd open (\S+\.pd) \\\$1\b", text))]
    if len(targets) != 1:
        raise Failure(f"{help_patch} has {len(targets)} boxes that open an example patch "
                      "('; pd open FILE $1'), not one")
    box, example = targets[0]
    for _ in boxes:
        sources = {src for src, _, dst, _ in connections if dst == box}
        if not sources:
            break
        if len(sources) > 1:
            raise Failure(f"box {box} of {help_patch}, on the way to opening {example}, "
                          f"has several inputs: {sorted(sources)}")
        box = sources.pop()
    if boxes[box][0] != "msg":
        raise Failure(f"the chain that opens {example} in {help_patch} starts at a "
                      f"{boxes[box][0]} box, not at a message box one can click")
    return box, len(boxes), example


def probe_arrays(lines):
    """The arrays the probes printed, as {NAME: [values]}."""
    arrays = {}
    for line in lines:
        if line.startswith("holdlerp-help-probe: "):
            name, *values = line.split()[1:]
            if name in arrays:
                raise Failure(f"two probes printed an array {name}")
            arrays[name] = [float(v) for v in values]
    return arrays


def has_multichannel(host, work):
    """Whether the host has multichannel signals (Pd 0.54 and later): the
    [snake~] of has_multichannel.pd, which came with them, is created.
    (Pd for Windows prints nothing for -version.)"""
    args = ["-nogui", "-noaudio", "-batch", "-stderr", "-noprefs",
            "-open", host.path(os.path.join(HERE, "has_multichannel.pd"))]
    try:
        status, console = host.run(args, work, PD_TIMEOUT_SECONDS)
    except subprocess.TimeoutExpired:
        raise Failure(f"pd did not quit within {PD_TIMEOUT_SECONDS} s")
    if status != 0:
        raise Failure(f"pd exited with status {status}; console:\n{console}")
    return "couldn't create" not in console


def help_run(opts, help_patch, plugins, work):
    """Opens a help patch as a user would, with DSP on for a second of
    logical time, and checks that its picture of the output is not silent.

    The help opens its multichannel example, a patch beside it, on a click.
    In a host with multichannel signals the test clicks that box and checks
    that the example opens without errors too and plays: every picture of
    it is live, and no two are the same (each channel has its own input or
    table). In an older host (Pd 0.53) the help must open without errors all
    the same, and the example, which needs [snake~], stays closed.

    help_run.pd drops help_probe.pd into each open patch, once for each
    array its [tabwrite~ $0-NAME] boxes draw; the click is a bang into the
    box from a [receive] dropped beside it. The patches carry nothing for
    the test."""
    host = host_from(opts)
    box, help_boxes, example = example_opener(help_patch)
    example_patch = os.path.join(os.path.dirname(os.path.abspath(help_patch)), example)
    if not os.path.isfile(example_patch):
        raise Failure(f"{help_patch} opens {example}, which is not beside it")
    pictures = {"help": patch_pictures(help_patch), "example": patch_pictures(example_patch)}
    if "scope" not in pictures["help"] or len(pictures["example"]) < 2:
        raise Failure(f"{help_patch} draws {pictures['help']}, not scope, or {example} "
                      f"draws {pictures['example']}, not one picture for each of its channels")
    if set(pictures["help"]) & set(pictures["example"]):
        raise Failure(f"{help_patch} and {example} both draw {pictures['help']}")

    def probes(patch, names):
        return [f"holdlerp-help-run probe {name} pd-{os.path.basename(patch)}" for name in names]

    sends = probes(help_patch, pictures["help"])
    multichannel = has_multichannel(host, work)
    if multichannel:
        canvas = "pd-" + os.path.basename(help_patch)
        receiver = help_boxes + len(pictures["help"])
        sends += [f"{canvas} obj 10 40 r holdlerp-help-click",
                  f"{canvas} connect {receiver} 0 {box} 0",
                  "holdlerp-help-click bang"]
        sends += probes(example_patch, pictures["example"])
    else:
        print(f"this host has no multichannel signals: {example} is not opened")
    sends.append("holdlerp-help-run run")

    args = ["-nostdpath"]
    if plugins:
        args += ["-path", host.path(plugins)]
    args += ["-path", host.path(HERE), "-open", host.path(help_patch),
             "-open", host.path(os.path.join(HERE, "help_run.pd"))]
    for message in sends:
        args += ["-send", message]
    lines = run_pd(opts, args, work)
    check_loaded_from(host, lines, opts.classes, opts.suffix,
                      plugins or os.path.dirname(os.path.abspath(help_patch)))

    arrays = probe_arrays(lines)
    drawn = pictures["help"] + (pictures["example"] if multichannel else [])
    missing = [name for name in drawn if name not in arrays]
    if missing:
        raise Failure(f"no probe printed the arrays {missing}"
                      + (f": {example} did not open" if multichannel else ""))
    picture = max(arrays["scope"]) - min(arrays["scope"])
    if not picture > opts.min_range:
        raise Failure(f"the help patch's picture spans {picture}, "
                      f"not more than {opts.min_range}: the output is silent")
    if multichannel:
        names = pictures["example"]
        for name in names:
            span = max(arrays[name]) - min(arrays[name])
            if not span > opts.min_range:
                raise Failure(f"{example}'s picture {name} spans {span}, not more than "
                              f"{opts.min_range}: that channel is silent")
        same = [(a, b) for i, a in enumerate(names) for b in names[i + 1:]
                if arrays[a] == arrays[b]]
        if same:
            raise Failure(f"{example}'s pictures {same} are the same: "
                          "the channels do not play their own inputs or tables")


def objects_by_name(opts, work, folder, patch_dir, pd_args=(), declare=False):
    """Runs objects_by_name.pd from `patch_dir`, optionally with
    [declare -path holdlerp], and checks both objects came from `folder`
    and work: a sine from cyclerp~, 2.25 points into 0 10 20 30 40 from
    seeklerp~. With --pd64 the same again in the double-precision host,
    which must take the Pd64 files from the same folder."""
    hosts = [(host_from(opts), opts.suffix)]
    if opts.pd64:
        # Under Wine when the normal host is: both are Windows Pd then.
        hosts.append((Host(opts.pd64, opts.wine, os.environ.get("HOLDLERP_HOST_PRELOAD")),
                      opts.suffix64))
    for host, suffix in hosts:
        objects_by_name_in(opts, work, folder, patch_dir, pd_args, declare, host, suffix)


def objects_by_name_in(opts, work, folder, patch_dir, pd_args, declare, host, suffix):
    with open(os.path.join(HERE, "objects_by_name.pd")) as f:
        text = f.read()
    if declare:
        # The #X declare line applies the path before any object is made;
        # the [declare] box goes last, so that no connection index moves.
        head, rest = text.split("\n", 1)
        first_connect = rest.index("#X connect")
        text = (head + "\n#X declare -path holdlerp;\n" + rest[:first_connect]
                + "#X obj 400 20 declare -path holdlerp;\n" + rest[first_connect:])
    os.makedirs(patch_dir, exist_ok=True)
    patch = os.path.join(patch_dir, "objects_by_name.pd")
    with open(patch, "w") as f:
        f.write(text)
    lines = run_pd(opts, list(pd_args) + ["-open", host.path(patch)], work, host=host)
    check_loaded_from(host, lines, opts.classes, suffix, folder)
    sine = probe_value(lines, "holdlerp-byname: cyclerp~")
    read = probe_value(lines, "holdlerp-byname: seeklerp~")
    if not 1.9 < sine <= 2.0:
        raise Failure(f"cyclerp~ played a sine of peak-to-peak {sine}, not about 2")
    if read != 22.5:
        raise Failure(f"seeklerp~ read {read} at 2.25 points into 0 10 20 30 40, not 22.5")


# ------------------------------------------------------------ library folder

def check_library_files(opts, names, where):
    """`names` (a folder's file names) are exactly the library's: each
    class's plug-in file, help patch and multichannel example, the meta
    patch, README and LICENSE, plus plug-in files of other platforms'
    builds."""
    expected = set(LIBRARY_FILES)
    for cls in opts.classes:
        expected |= {cls + opts.suffix, cls + "-help.pd", cls + "-multichannel.pd"}
        if opts.suffix64:
            expected.add(cls + opts.suffix64)
    names = set(names)
    missing = expected - names
    extra = {n for n in names - expected
             if not any(n == cls + s for cls in opts.classes for s in OTHER_PLATFORM_SUFFIXES)}
    problems = []
    if missing:
        problems.append(f"{where} lacks {sorted(missing)}")
    if extra:
        problems.append(f"{where} has files that are not the library's: {sorted(extra)}")
    if problems:
        raise Failure("\n".join(problems))


def check_meta(opts, meta_patch):
    """The meta patch holds a [pd META] subpatch with the library's name,
    this build's version, its licence, a description and an author."""
    with open(meta_patch) as f:
        text = f.read()
    if not re.search(r"^#X restore -?\d+ -?\d+ pd META;$", text, re.M):
        raise Failure(f"{meta_patch} has no [pd META] subpatch")
    fields = dict(re.findall(r"^#X text -?\d+ -?\d+ ([A-Z]+) (.*?)(?:, f \d+)?;$", text, re.M))
    want = {"NAME": "holdlerp", "VERSION": opts.version, "LICENSE": "BSD-3-Clause"}
    problems = [f"{k} is {fields.get(k)!r}, not {v!r}" for k, v in want.items()
                if fields.get(k) != v]
    problems += [f"{k} is missing" for k in ("DESCRIPTION", "AUTHOR") if not fields.get(k)]
    if problems:
        raise Failure(f"{meta_patch}: " + "; ".join(problems))


def install(opts, prefix):
    """Installs into `prefix`, whose holdlerp folder is made anew; anything
    else there stays (the prefix may be a host's own folder)."""
    folder = os.path.join(prefix, "holdlerp")
    shutil.rmtree(folder, ignore_errors=True)
    cmd = [opts.cmake, "--install", opts.build, "--prefix", prefix]
    print("$ " + " ".join(cmd))
    subprocess.run(cmd, check=True)
    return folder


def check_install(opts):
    work = fresh(opts.work)
    if opts.case == "files":
        folder = install(opts, os.path.join(work, "prefix"))
        check_library_files(opts, os.listdir(folder), folder)
        if os.listdir(os.path.dirname(folder)) != ["holdlerp"]:
            raise Failure(f"the prefix holds more than the holdlerp folder: "
                          f"{os.listdir(os.path.dirname(folder))}")
        check_meta(opts, os.path.join(folder, "holdlerp-meta.pd"))
    elif opts.case == "by-path":
        folder = install(opts, os.path.join(work, "prefix"))
        objects_by_name(opts, work, folder, os.path.join(work, "elsewhere"),
                        pd_args=["-path", host_from(opts).path(folder)])
    elif opts.case == "declare-beside":
        prefix = os.path.join(work, "prefix")
        folder = install(opts, prefix)
        objects_by_name(opts, work, folder, prefix, pd_args=["-nostdpath"], declare=True)
    elif opts.case == "declare-per-user":
        # The per-user externals folder: on Linux that of a user whose home
        # is run_pd's HOME; under Wine the prefix's, shared by the build
        # folder's tests, so the library is taken out again after the run.
        # (The other tests that search the standard folders would not find
        # the objects inside a holdlerp folder there by bare name.)
        home = os.path.join(work, "empty-home")
        prefix = host_from(opts).user_externals(home)
        folder = install(opts, prefix)
        try:
            objects_by_name(opts, work, folder, os.path.join(work, "elsewhere"), declare=True)
        finally:
            if host_from(opts).wine:
                shutil.rmtree(folder, ignore_errors=True)
    elif opts.case == "help":
        folder = install(opts, os.path.join(work, "prefix"))
        for cls in opts.classes:
            help_run(opts, os.path.join(folder, cls + "-help.pd"), None, work)


# -------------------------------------------------------------------- deken

def check_deken(opts):
    work = fresh(opts.work)
    cmd = [opts.cmake, "--build", opts.build, "--target", "deken"]
    print("$ " + " ".join(cmd))
    subprocess.run(cmd, check=True)
    out = os.path.join(opts.build, "deken")
    archives = [n for n in os.listdir(out) if n.endswith(".dek")]
    if len(archives) != 1:
        raise Failure(f"{out} holds {len(archives)} archives, not one: {archives}")
    name = archives[0]
    archs = re.fullmatch(re.escape(f"holdlerp[v{opts.version}]") + r"((?:\([^()]+\))+)\.dek",
                         name)
    if not archs:
        raise Failure(f"{name} is not named holdlerp[v{opts.version}](...).dek")
    named = set(re.findall(r"\(([^()]+)\)", archs.group(1)))
    if named != set(opts.arch):
        raise Failure(f"{name} names the platforms {sorted(named)}, not {sorted(opts.arch)}")
    dek = os.path.join(out, name)

    with zipfile.ZipFile(dek) as z:
        members = [m for m in z.namelist() if not m.endswith("/")]
        outside = [m for m in members if not m.startswith("holdlerp/") or m.count("/") != 1]
        if outside:
            raise Failure(f"{name} has members outside one holdlerp/ folder: {outside}")
        check_library_files(opts, [m[len("holdlerp/"):] for m in members], name)
        # Each platform named carries every class, and no platform is unnamed.
        # A platform may come in its own files or in universal ones.
        platforms_of_suffix = {s: (p,) for s, p in PLATFORM_OF_SUFFIX.items()}
        platforms_of_suffix.update(PLATFORMS_OF_UNIVERSAL_SUFFIX)
        held = {}
        for suffix, platforms in platforms_of_suffix.items():
            present = [c for c in opts.classes if f"holdlerp/{c}{suffix}" in members]
            for platform in platforms:
                if present and platform not in opts.arch:
                    raise Failure(f"{name} holds {platform} files but does not name that platform")
                if len(present) > len(held.get(platform, [])):
                    held[platform] = present
        known = set().union(*platforms_of_suffix.values())
        for platform in opts.arch[1:]:
            if platform in known and len(held.get(platform, [])) != len(opts.classes):
                raise Failure(f"{name} names {platform} but holds only "
                              f"{held.get(platform, [])} of it")
        z.extractall(os.path.join(work, "unpacked"))
    folder = os.path.join(work, "unpacked", "holdlerp")
    check_meta(opts, os.path.join(folder, "holdlerp-meta.pd"))

    with open(dek + ".sha256") as f:
        recorded = f.read().split()
    with open(dek, "rb") as f:
        actual = hashlib.sha256(f.read()).hexdigest()
    if recorded != [actual]:
        raise Failure(f"{name}.sha256 holds {recorded}, not the archive's {actual}")

    with open(dek + ".txt") as f:
        listed = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    if sorted(entry[0] for entry in listed) != sorted(opts.classes):
        raise Failure(f"{name}.txt lists {[e[0] for e in listed]}, not {opts.classes}")
    for entry in listed:
        if len(entry) != 2 or not entry[1].strip():
            raise Failure(f"{name}.txt line {entry!r} is not 'object<tab>description'")

    # The unpacked folder is what the package manager leaves on disk.
    objects_by_name(opts, work, folder, os.path.join(work, "elsewhere"),
                    pd_args=["-path", host_from(opts).path(folder)])


# --------------------------------------------------------------------- demo

def check_demo(opts):
    work = fresh(opts.work)
    out = os.path.join(work, "demo")
    cmd = ["sh", opts.script, "--no-build", "--build-dir", opts.build, "--out", out]
    print("$ " + " ".join(cmd))
    subprocess.run(cmd, check=True, env=dict(os.environ, HOLDLERP_PD=opts.pd))

    with wave.open(os.path.join(out, "holdlerp-demo.wav")) as w:
        rate, channels, width, frames = (w.getframerate(), w.getnchannels(),
                                         w.getsampwidth(), w.getnframes())
        data = w.readframes(frames)
    if (rate, channels, width) != (44100, 1, 2) or abs(frames - 8 * rate) > rate // 10:
        raise Failure(f"holdlerp-demo.wav is {channels} channel(s) of {8 * width}-bit at "
                      f"{rate} Hz for {frames / rate:.2f} s, not 8 s of 16-bit mono at 44100 Hz")
    samples = memoryview(data).cast("h")
    for part, (a, b) in (("oscillator", (0, 4)), ("reader", (4, 8))):
        chunk = samples[int(a * rate) + rate // 10:int(b * rate) - rate // 10]
        rms = (sum(s * s for s in chunk) / len(chunk)) ** 0.5 / 32768
        if rms < 0.05:
            raise Failure(f"the {part} part of holdlerp-demo.wav is silent (RMS {rms:.4f})")

    with open(os.path.join(out, "holdlerp-demo.png"), "rb") as f:
        if f.read(8) != b"\x89PNG\r\n\x1a\n":
            raise Failure("holdlerp-demo.png is not a PNG")

    # The picture's claims, on its data: below index 1 every hold fraction
    # reads element 1 (0); past the end h < 1 gives element 9 (0) and h = 1
    # element 8 (-0.7).
    with open(os.path.join(out, "reader.dat")) as f:
        rows = [[float(v) for v in line.split()] for line in f]
    with open(os.path.join(out, "osc.dat")) as f:
        periods = [line.split() for line in f]
    if len(rows) != 1024 or len(periods) != 513:
        raise Failure(f"reader.dat has {len(rows)} rows (not 1024), "
                      f"osc.dat {len(periods)} (not 513)")
    first, last = rows[0], rows[-1]
    if first[0] != -2 or first[1:] != [0, 0, 0] or last[1:] != [0, 0, -0.7]:
        raise Failure(f"reader.dat starts {first} and ends {last}: "
                      "not [-2, 0, 0, 0] and [..., 0, 0, -0.7]")


# -------------------------------------------------------------------- main

def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    add_host_arguments(parser)
    parser.add_argument("--work", required=True, help="scratch folder, emptied first")
    parser.add_argument("--suffix", default=".pd_linux")
    parser.add_argument("--suffix64", default="",
                        help="suffix of this build's Pd64 files, when it makes them")
    parser.add_argument("--pd64", default="",
                        help="a double-precision host that must load the Pd64 files")
    parser.add_argument("--classes", nargs="+", default=["cyclerp~", "seeklerp~"])
    sub = parser.add_subparsers(dest="check", required=True)
    p = sub.add_parser("help", help="open a help patch from the source tree")
    p.add_argument("--plugins", required=True)
    p.add_argument("--patch", required=True)
    p.add_argument("--min-range", type=float, default=0.5)
    for name in ("install", "deken"):
        p = sub.add_parser(name)
        p.add_argument("--cmake", required=True)
        p.add_argument("--build", required=True)
        p.add_argument("--version", required=True)
        p.add_argument("--min-range", type=float, default=0.5)
    sub.choices["install"].add_argument(
        "case", choices=["files", "by-path", "declare-beside", "declare-per-user", "help"])
    sub.choices["deken"].add_argument("--arch", required=True, action="append",
                                      help="a platform the archive must hold (repeatable)")
    p = sub.add_parser("demo")
    p.add_argument("--script", required=True)
    p.add_argument("--build", required=True)
    opts = parser.parse_args()
    try:
        if opts.check == "help":
            help_run(opts, opts.patch, opts.plugins, fresh(opts.work))
        elif opts.check == "install":
            check_install(opts)
        elif opts.check == "deken":
            check_deken(opts)
        else:
            check_demo(opts)
    except (Failure, subprocess.CalledProcessError) as e:
        print(f"FAIL: {e}")
        return 1
    if opts.check == "demo":
        print("PASS")
    else:
        print(f"PASS (in Pd {host_from(opts).version()})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
