#!/usr/bin/env python3
"""Runs one patch of tests/host_patches in the real Pd host, off-line (batch
mode, no audio, no GUI), and checks what the patch printed and recorded.

The patch is copied into its own fresh directory under --work, so the files
its [soundfiler] writes (relative to the patch) land there. Recordings are
written as 32-bit float WAV, which keeps every bit of every sample; with
--float-size 64 (a double-precision host, Pd64) as 64-bit float WAV, for
the same reason.

usage: pd_host_test.py --pd PD [--wine RUNNER] --plugins DIR --patches DIR
                       --work DIR CASE
Exit status 0 when the case passes, 1 with the reasons printed otherwise,
SKIPPED (77) when the host lacks what the case needs.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from realhost_pdrun import SEARCH_LINE, add_host_arguments, host_from, write_doubles  # noqa: E402

# Batch mode runs the scheduler as fast as it can; a patch whose quit never
# runs would spin for ever, so this bounds every run.
PD_TIMEOUT_SECONDS = 60


class Failure(Exception):
    pass


class Skipped(Exception):
    """The host cannot run the case (it lacks a feature the case needs)."""


SKIPPED = 77


def f32(x):
    """x rounded to single precision (ties to even)."""
    return struct.unpack('<f', struct.pack('<f', x))[0]


def f64(x):
    """x as a double-precision host keeps it: unchanged."""
    return x


# The host's sample rounding, set from --float-size: single precision for
# the normal host, none for the double-precision one (Pd64), whose
# recordings are 64-bit.
sample = f32


# ------------------------------------------------------------------- host run

def run_pd(opts, case, patch, classes, rate=None, text=None):
    """Runs `patch` in the host and returns its console text. `classes` are
    the plug-in classes the patch creates: each must have been loaded from
    the plug-in directory under test, not from anywhere else. With `text`,
    the patch is that text rather than the file of --patches."""
    host = host_from(opts)
    missing = host.check()
    if missing:
        raise Failure(missing)
    workdir = os.path.join(opts.work, case)
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    if text is None:
        shutil.copy(os.path.join(opts.patches, patch), workdir)
    else:
        with open(os.path.join(workdir, patch), 'w') as f:
            f.write(text)
    if opts.float_size == 64:
        write_doubles(workdir, patch)

    plugins = os.path.abspath(opts.plugins)
    # -nostdpath: externals come from the plug-in directory only.
    # -verbose: the host names each file it tried, which proves where each
    # class came from. -nrt: see user/user_test.py.
    args = ['-nogui', '-noaudio', '-batch', '-stderr', '-noprefs', '-nostdpath', '-verbose',
            '-nrt']
    if rate is not None:
        args += ['-r', str(rate)]
    args += ['-path', host.path(plugins), '-open', patch]
    try:
        status, console = host.run(args, workdir, PD_TIMEOUT_SECONDS)
    except subprocess.TimeoutExpired as e:
        raise Failure(f"pd did not quit within {PD_TIMEOUT_SECONDS} s; console:\n"
                      + (e.output or b'').decode(errors='replace'))
    print('$ ' + ' '.join(host.command(args)))
    print(console, end='' if console.endswith('\n') else '\n')

    if status != 0:
        raise Failure(f"pd exited with status {status}")
    loaded = set()
    for line in console.splitlines():
        m = SEARCH_LINE.match(line)
        if m and m.group(2) == 'succeeded':
            loaded.add(host.local(m.group(1)))
    problems = []
    for cls in classes:
        want = os.path.normpath(os.path.join(plugins, cls + opts.suffix))
        if want not in loaded:
            problems.append(f"{cls} was not loaded from {plugins} "
                            f"(no line 'tried {want} and succeeded')")
    if "couldn't create" in console:
        problems.append("the host could not create some object (see the console above)")
    if problems:
        raise Failure('\n'.join(problems))
    return console, workdir


def error_lines(console):
    """The text of every console line the host marks as an error."""
    prefix = 'error: '
    return [line[len(prefix):] for line in console.splitlines() if line.startswith(prefix)]


def expect_no_errors(console):
    errors = error_lines(console)
    if errors:
        raise Failure('unexpected errors on the console:\n  ' + '\n  '.join(errors))


# ------------------------------------------------------------------- float WAV

WAVE_FORMAT_IEEE_FLOAT = 3
WAVE_FORMAT_EXTENSIBLE = 0xFFFE


def read_float_wav(path):
    """Reads a 32- or 64-bit float WAV file as written by [soundfiler].
    Returns (sample rate, list of channels, each a list of floats)."""
    try:
        with open(path, 'rb') as f:
            data = f.read()
    except OSError as e:
        raise Failure(f"no recording: {e}")
    if len(data) < 12 or data[0:4] != b'RIFF' or data[8:12] != b'WAVE':
        raise Failure(f"{path}: not a RIFF/WAVE file")
    fmt = None
    samples = None
    pos = 12
    while pos + 8 <= len(data):
        chunk_id = data[pos:pos + 4]
        (size,) = struct.unpack_from('<I', data, pos + 4)
        body = data[pos + 8:pos + 8 + size]
        if len(body) != size:
            raise Failure(f"{path}: chunk {chunk_id!r} runs past the end of the file")
        if chunk_id == b'fmt ':
            fmt = body
        elif chunk_id == b'data':
            samples = body
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise Failure(f"{path}: missing fmt or data chunk")

    tag, channels, rate, _, block_align, bits = struct.unpack_from('<HHIIHH', fmt, 0)
    if tag == WAVE_FORMAT_EXTENSIBLE:
        # The subformat GUID starts with the plain format tag.
        (tag,) = struct.unpack_from('<H', fmt, 24)
    want_bits = 64 if sample is f64 else 32
    if tag != WAVE_FORMAT_IEEE_FLOAT or bits != want_bits or block_align != bits // 8 * channels:
        raise Failure(f"{path}: not {want_bits}-bit float samples (format {tag}, {bits} bits)")
    if len(samples) % block_align:
        raise Failure(f"{path}: data is not a whole number of frames")
    size = bits // 8
    values = struct.unpack(f'<{len(samples) // size}{"f" if size == 4 else "d"}', samples)
    return rate, [list(values[c::channels]) for c in range(channels)]


def expect_shape(path, rate, channels, want_rate, want_channels, want_frames):
    if want_rate is not None and rate != want_rate:
        raise Failure(f"{path}: sample rate {rate}, expected {want_rate}")
    if len(channels) != want_channels:
        raise Failure(f"{path}: {len(channels)} channels, expected {want_channels}")
    if len(channels[0]) != want_frames:
        raise Failure(f"{path}: {len(channels[0])} frames, expected {want_frames}")


def compare(label, got, want, describe):
    """Bit-for-bit comparison; returns the mismatch lines (at most 10)."""
    bad = []
    form = '<d' if sample is f64 else '<f'
    for i, (g, w) in enumerate(zip(got, want)):
        if struct.pack(form, g) != struct.pack(form, w):
            bad.append(f"{label}: sample {i} ({describe(i)}): got {g!r}, expected {w!r}")
    if len(bad) > 10:
        bad = bad[:10] + [f"... {len(bad) - 10} more mismatches in {label}"]
    return bad


# ------------------------------------------------------------------- cases

def case_cyclerp_sequence(opts):
    rate = 32768
    console, workdir = run_pd(opts, 'cyclerp_sequence', 'cyclerp_sequence.pd',
                              ['cyclerp~'], rate=rate)
    expect_no_errors(console)
    # The frequency step is exact only at this rate, so the rate the host
    # really ran at is checked twice: as the patch saw it and in the file.
    if f'samplerate: {rate}' not in console.splitlines():
        raise Failure(f"the patch did not report a sample rate of {rate}")
    path = os.path.join(workdir, 'out.wav')
    file_rate, channels = read_float_wav(path)
    expect_shape(path, file_rate, channels, rate, 1, 2048)
    got = channels[0]
    want = [float(i % 512 + 1) for i in range(len(got))]
    bad = compare('cyclerp~', got, want, lambda i: f'period {i // 512}, point {i % 512}')
    if bad:
        # A shifted but otherwise perfect ramp means the phase reset and the
        # recording did not start on the same block.
        first = got[0]
        if (1 <= first <= 512 and first == int(first)
                and all(g == float((i + int(first) - 1) % 512 + 1) for i, g in enumerate(got))):
            bad.insert(0, f"the ramp is right but starts at {got[0]!r}: the phase "
                          "reset did not take effect on the first recorded block")
        raise Failure('\n'.join(bad))


def case_missing_array(opts):
    console, _ = run_pd(opts, 'missing_array', 'missing_array.pd',
                        ['cyclerp~', 'seeklerp~'])
    # One report per object for the graph build, one per set; the objects
    # created without a name print nothing. The host chooses the order.
    want = sorted(['cyclerp~: nothere: no such array',
                   'seeklerp~: nothere: no such array',
                   'cyclerp~: gone: no such array',
                   'seeklerp~: gone: no such array'])
    got = sorted(error_lines(console))
    if got != want:
        raise Failure('console errors differ\n  got:\n    ' + '\n    '.join(got)
                      + '\n  expected:\n    ' + '\n    '.join(want))


# The reader's patch: its table, the positions [tabplay~] feeds it, and the
# (hold fraction, onset) of each recorded object, in channel order.
READER_TABLE = [-5, 3, 10, -2, 7, 1.5, 40, -8, 12.25, 99]
# As the patch writes them: a double-precision host keeps each decimal as
# its double, a normal host rounds it to single (6.9999995 and 7.0000005 to
# the floats either side of 7).
READER_INDEXES = ([-1e10, -3, -0.5, 0, 0.25, 0.5, 0.999, 1, 2.4, 2.375, 2.625,
                   6.9999995, 7.0000005, 7.5, 8, 100, 1e10]
                  + [0.75 + 0.25 * i for i in range(32)])
READER_OBJECTS = [(0.0, 0.0), (0.5, 0.0), (1.0, 0.0), (0.0, 2.0)]


def hold_blend(frac, h, y1, y2):
    """Holds y1 while frac <= h, then ramps to y2 at frac = 1, with the
    roundings the output is defined by: t as a sample, (1 - t) * y1 in
    double, t * y2 as a sample, one rounding of the sum to a sample."""
    if h >= frac:
        return y1
    scale = sample(1.0 / (1.0 - h))
    t = sample(sample(frac - h) * scale)
    return sample((1.0 - t) * y1 + sample(t * y2))


def reader_reference(table, position, h):
    """Element k lies at position k; bases run from 1 to len - 3. Below 1
    reads element 1; from the last base + 1 on reads the last interval's top."""
    last_base = len(table) - 3
    if not position >= 1:
        base, frac = 1, 0.0
    elif position >= last_base + 1:
        base, frac = last_base, 1.0
    else:
        base = int(position)
        frac = sample(position - base)
    return hold_blend(frac, h, table[base], table[base + 1])


# Hand-worked values (hold fraction, onset, index, output) that the reference
# must give before it is trusted to judge the host's output.
READER_WORKED = [
    (0.0, 0.0, 2.25, 7.0),    # 0.75 * 10 + 0.25 * -2
    (0.0, 0.0, 0.5, 3.0),     # below 1: element 1
    (0.0, 0.0, -3, 3.0),
    (0.0, 0.0, 6.5, 16.0),    # midpoint of 40 and -8
    (0.0, 0.0, 7, -8.0),
    (0.0, 0.0, 7.5, 2.125),   # midpoint of -8 and 12.25
    (0.0, 0.0, 8, 12.25),     # past the end, h < 1: element points - 2
    (0.0, 0.0, 100, 12.25),
    (1.0, 0.0, 2.25, 10.0),   # staircase
    (1.0, 0.0, 7, -8.0),      # past the end, h >= 1: element points - 3
    (1.0, 0.0, 100, -8.0),
    (0.5, 0.0, 2.75, 4.0),    # halfway up the ramp
    (0.5, 0.0, 2.375, 10.0),  # still holding
    (0.5, 0.0, 2.5, 10.0),    # frac equal to h holds
    (0.0, 2.0, 0.25, 7.0),    # the onset is added to the index
]


def case_seeklerp_reads(opts):
    table = [sample(v) for v in READER_TABLE]
    for h, onset, index, want in READER_WORKED:
        got = reader_reference(table, sample(index) + sample(onset), sample(h))
        if got != want:
            raise Failure(f"test reference is wrong: h {h}, onset {onset}, "
                          f"index {index}: {got!r}, worked out {want!r}")

    console, workdir = run_pd(opts, 'seeklerp_reads', 'seeklerp_reads.pd', ['seeklerp~'])
    expect_no_errors(console)
    path = os.path.join(workdir, 'out.wav')
    rate, channels = read_float_wav(path)
    frames = len(READER_INDEXES)
    expect_shape(path, rate, channels, None, 1 + len(READER_OBJECTS), frames)

    # Channel 0 is the index array itself: it proves the patch's positions
    # are the ones listed here.
    indexes = [sample(v) for v in READER_INDEXES]
    bad = compare('idx', channels[0], indexes, lambda i: 'patch and test disagree')
    if bad:
        raise Failure('\n'.join(bad))

    for (h, onset), got in zip(READER_OBJECTS, channels[1:]):
        want = [reader_reference(table, x + sample(onset), sample(h)) for x in indexes]
        bad += compare(f'seeklerp~ h {h} onset {onset}', got, want,
                       lambda i: f'index {indexes[i]!r}')
    if bad:
        raise Failure('\n'.join(bad))


CASES = {
    'cyclerp_sequence': case_cyclerp_sequence,
    'missing_array': case_missing_array,
    'seeklerp_reads': case_seeklerp_reads,
}


def main(cases=CASES, description=__doc__):
    parser = argparse.ArgumentParser(description=description.splitlines()[0])
    add_host_arguments(parser)
    parser.add_argument('--plugins', required=True, help='directory of the built plug-in files')
    parser.add_argument('--suffix', default='.pd_linux', help='file suffix of the plug-ins')
    parser.add_argument('--patches', required=True, help='directory of the test patches')
    parser.add_argument('--work', required=True, help='scratch directory for the runs')
    parser.add_argument('--float-size', type=int, choices=(32, 64), default=32,
                        help="the host's float size: 64 for Pd64")
    parser.add_argument('case', choices=sorted(cases))
    opts = parser.parse_args()
    global sample
    sample = f64 if opts.float_size == 64 else f32
    try:
        cases[opts.case](opts)
    except Failure as e:
        print(f"FAIL: {opts.case}: {e}")
        return 1
    except Skipped as e:
        print(f"skipped: {opts.case}: {e}")
        return SKIPPED
    print(f"ok: {opts.case} (in Pd {host_from(opts).version()})")
    return 0


if __name__ == '__main__':
    sys.exit(main())
