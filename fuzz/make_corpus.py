#!/usr/bin/env python3
"""Writes the hand-made seed inputs of the fuzz target into fuzz/corpus/.

Each seed is a short scenario spelled with the event encoding read by
holdlerp_fuzz.cpp; the fuzzer mutates from there. Run again after changing
the encoding: the files are committed.
"""
import math
import os
import struct

SPECIALS = [
    0.0, -0.0, 1.0, -1.0, 0.5, 0.25, 0.75, 2.0,
    'nan', '-nan', 'inf', '-inf', 'max', '-max', 'min', 'denorm', '-denorm',
    'below1', 'above1', 2.0**19, -2.0**19, 2.0**24, 2.0**25, 2.0**31,
    -2.0**31, 2.0**32, 1e30, -1e30, 44100.0, 48000.0, 32768.0, 1e-30,
    -0.5, 2.0**-25, 1e10, -1e10, 0.999, 100.0, 3.0, 'snan',
]

(MAKE, BAD, RESIZE, REMOVE, WRITE, CREATE, SET, FLOAT, CONNECT, DISCONNECT,
 SHARE, DSP, RUN, CREATE_LIST, SET_LIST, CONNECT_MC) = range(16)
NAMES = {'a0': 0, 'a1': 1, 'a2': 2, 'a3': 3}
CHOICES = {'': 0, 'a0': 1, 'a1': 2, 'a2': 3, 'a3': 4, 'nosuch': 5}
CYC, SEEK = 0, 1
HEAP, GUARDED = 0, 1
ZEROS, RAMP, CONST, PATTERN, EXTREMES, NOISE = range(6)


def value(v):
    """A value operand: a special's index, a quarter step, or raw bits."""
    if isinstance(v, str):
        return bytes([SPECIALS.index(v)])
    for i, s in enumerate(SPECIALS):
        if not isinstance(s, str) and s == v and math.copysign(1, s) == math.copysign(1, v):
            return bytes([i])
    q = v * 4 + 80
    if q == int(q) and 40 <= q < 128:
        return bytes([int(q)])
    return bytes([0x80]) + struct.pack('<f', v)


def size(n):
    assert 0 <= n < 4100
    return bytes([0xC0]) + struct.pack('<H', n)


def block(n):
    if n & (n - 1) == 0 and n < 8192:
        return bytes([n.bit_length() - 1])
    return bytes([13]) + struct.pack('<H', n - 1)


def make(name, n, fill=RAMP, where=HEAP, *extra):
    return bytes([MAKE, NAMES[name]]) + size(n) + bytes([fill]) + b''.join(extra) + bytes([where])


def create(kind, name='', hold=None):
    b = bytes([CREATE, kind, CHOICES[name], 0 if hold is None else 1])
    return b + (value(hold) if hold is not None else b'')


def fl(obj, inlet, v):
    return bytes([FLOAT, obj, inlet]) + value(v)


def dsp(n, sr):
    return bytes([DSP]) + block(n) + value(sr)


def run(blocks):
    return bytes([RUN, blocks - 1])


def resize(name, n, where=HEAP):
    return bytes([RESIZE, NAMES[name]]) + size(n) + bytes([where])


def noise(obj, inlet, lo, hi, seed=7):
    return bytes([CONNECT, obj, inlet, 3]) + value(lo) + value(hi) + bytes([seed])


def ramp(obj, inlet, start, step):
    return bytes([CONNECT, obj, inlet, 1]) + value(start) + value(step)


def pattern(obj, inlet, values):
    return bytes([CONNECT, obj, inlet, 2, len(values) - 1]) + b''.join(value(v) for v in values)


def atoms(*items):
    """An atom list: strings are name choices, numbers (or special names
    given as ('value', name)) floats."""
    assert len(items) < 12
    out = bytes([len(items)])
    for a in items:
        if isinstance(a, tuple):
            out += bytes([1]) + value(a[1])
        elif isinstance(a, str):
            out += bytes([2 * CHOICES[a]])
        else:
            out += bytes([1]) + value(a)
    return out


def create_list(kind, *items):
    return bytes([CREATE_LIST, kind]) + atoms(*items)


def set_list(obj, *items):
    return bytes([SET_LIST, obj]) + atoms(*items)


def noise_mc(obj, inlet, channels, lo, hi, seed=7):
    return bytes([CONNECT_MC, obj, inlet, channels - 1, 3]) + value(lo) + value(hi) + bytes([seed])


def const_mc(obj, inlet, channels, v):
    return bytes([CONNECT_MC, obj, inlet, channels - 1, 0]) + value(v)


def ramp_mc(obj, inlet, channels, start, step):
    return bytes([CONNECT_MC, obj, inlet, channels - 1, 1]) + value(start) + value(step)


SEEDS = {
    # One point per sample through a 512-point period.
    'oscillator_plays_a_ramp': make('a0', 515) + create(CYC, 'a0') + fl(0, 0, 64.0)
    + dsp(64, 32768.0) + run(8),
    # Index noise reaching past both ends, a hold signal, an onset.
    'reader_clamps_both_ends': make('a0', 10) + create(SEEK, 'a0', 0.5) + noise(0, 0, -5.0, 20.0)
    + noise(0, 1, -1.0, 2.0, 9) + fl(0, 2, 0.25) + dsp(64, 44100.0) + run(4),
    # Both objects on one array while it grows, shrinks below the reader's
    # minimum, disappears and comes back.
    'resizes_and_removal_while_bound': make('a0', 515, NOISE, HEAP, b'\x05') + create(CYC, 'a0')
    + create(SEEK, 'a0') + fl(0, 0, 440.0) + noise(1, 0, -10.0, 1100.0) + dsp(64, 44100.0)
    + run(2) + resize('a0', 1027, GUARDED) + run(2) + resize('a0', 2) + run(1)
    + bytes([REMOVE, 0]) + run(1) + make('a0', 4, RAMP, GUARDED) + dsp(64, 44100.0) + run(2),
    # set to a good, a bad-template, a missing and a wrong-size array.
    'set_switches_tables': make('a0', 515) + bytes([BAD, 1]) + make('a2', 700) + create(CYC, 'a0')
    + create(SEEK, 'a2') + fl(0, 0, 100.0) + dsp(64, 48000.0) + run(1)
    + bytes([SET, 0, CHOICES['a1']]) + run(1) + bytes([SET, 0, CHOICES['nosuch']]) + run(1)
    + bytes([SET, 0, CHOICES['a2']]) + run(1) + bytes([SET, 1, CHOICES['a0']]) + run(1)
    + bytes([SET, 0, CHOICES['a0']]) + run(2),
    # Values that are not ordinary numbers on every inlet, odd sample rates.
    'extreme_inlet_values': make('a0', 19, PATTERN, GUARDED, b'\x03', value('max'), value(-1.0),
                                 value('denorm'), value(0.5))
    + create(CYC, 'a0', 'below1') + create(SEEK, 'a0', '-max') + fl(0, 0, 'nan')
    + fl(0, 2, 1e30) + fl(1, 0, 'inf') + fl(1, 2, '-inf') + dsp(1, 0.0) + run(4)
    + dsp(4096, -1.0) + fl(0, 0, 'inf') + fl(1, 2, 2.0**31) + run(1) + dsp(7, 'nan')
    + fl(0, 2, -2.0**31) + run(3) + dsp(64, 'denorm') + run(1) + dsp(64, 'max') + run(1),
    # Per-sample hold and frequency signals with the output on an input buffer.
    'output_shares_an_input': make('a0', 1027, NOISE, HEAP, b'\x02') + create(CYC, 'a0')
    + create(SEEK, 'a0') + pattern(0, 1, [0.0, 0.3, 0.9, 0.3, 'below1', -0.5, 1.0])
    + ramp(0, 0, -3000.0, 7.5) + bytes([SHARE, 0, 1]) + noise(1, 0, -2.0, 1030.0)
    + bytes([SHARE, 1, 0]) + dsp(256, 44100.0) + run(4),
    # Table values at the edge of the float range, blocks that are no power of two.
    'table_at_the_float_limit': make('a0', 67, EXTREMES) + create(CYC, 'a0', 0.25)
    + create(SEEK, 'a0') + noise(1, 0, 0.0, 70.0) + fl(0, 0, 1000.0) + dsp(100, 44100.0)
    + run(2) + bytes([WRITE, 0, 5, 0]) + value('max') + run(1) + dsp(3, 44100.0) + run(8),
    # The float range overflows legitimately: past the end frac is 1, and
    # with h = 0.025 the ramp's t rounds to 1 + 2^-23, so t * FLT_MAX is
    # infinite. The finiteness check must leave tables beyond 2^127 alone.
    'overflow_at_the_float_limit': make('a0', 10, CONST, HEAP, value('max'))
    + create(SEEK, 'a0', 0.025) + fl(0, 0, 100.0) + create(CYC, 'a0')
    + dsp(64, 44100.0) + run(1),
    # Arrays too small for either object.
    'tiny_arrays': make('a0', 0) + make('a1', 3) + make('a2', 4, CONST, HEAP, value(2.0))
    + create(SEEK, 'a0', -0.5) + create(SEEK, 'a1', -0.5) + create(CYC, 'a2')
    + create(CYC, 'a1') + noise(1, 0, -1.0, 3.0) + fl(2, 0, 10000.0) + dsp(64, 44100.0)
    + run(2) + bytes([SET, 0, CHOICES['a1']]) + bytes([SET, 1, CHOICES['a0']]) + run(2),
    # Creation lists that make an object and lists that are refused (which
    # make none), then set with several names, none, and a number.
    'creation_lists': make('a0', 515, NOISE, HEAP, b'\x04') + make('a1', 10)
    + create_list(CYC, 'a0', 'a1', 'nosuch', 0.25, 7.0, 'a2') + create_list(SEEK, 0.0, 0.5)
    + create_list(SEEK, 5.0) + create_list(CYC, 0.0, 'a0') + create_list(SEEK, ('value', 'nan'))
    + create_list(SEEK, 'a1', 'a1', 'a0') + create_list(CYC) + create_list(SEEK, ('value', -0.0))
    + create_list(CYC, 'a0', 'a0', 'a0', 'a0', 'a0', 'a0', 'a0') + fl(0, 0, 300.0)
    + noise(2, 0, -3.0, 14.0) + dsp(64, 44100.0) + run(2) + set_list(0) + set_list(2, 3.0, 'a0')
    + set_list(0, 'a1', 'a0') + run(1) + set_list(2, 'nosuch', 'a0', 0.5, 'a1') + run(1)
    + set_list(3, '') + bytes([SET, 2, CHOICES['a0']]) + run(1),
    # One object on several tables, some unusable, with inputs of several
    # channels: each output channel reads table c mod T and input channel
    # c mod n. The phase float sets every channel.
    'tables_and_channels': make('a0', 515, NOISE, HEAP, b'\x01') + make('a1', 1027, RAMP)
    + bytes([BAD, 2]) + make('a3', 10, NOISE, GUARDED, b'\x02')
    + create_list(CYC, 'a0', 'a1', 'a2', 'nosuch', 'a3', 0.25) + noise_mc(0, 0, 3, -2000.0, 9000.0)
    + noise_mc(0, 1, 2, -0.25, 1.25, 3) + fl(0, 2, 0.25)
    + create_list(SEEK, 'a3', 'a0', '', 'a1') + noise_mc(1, 0, 6, -4.0, 1030.0) + fl(1, 2, 0.5)
    + dsp(64, 44100.0) + run(3) + fl(0, 2, 0.75) + run(2),
    # Rebuilds that change the channel count: channels kept keep their
    # phase, new ones start where the last phase float put every channel.
    'rebuilds_change_channel_counts': make('a0', 515, NOISE, HEAP, b'\x06')
    + make('a1', 67, RAMP) + create_list(CYC, 'a0', 'a1') + fl(0, 0, 1000.0) + dsp(64, 44100.0)
    + run(2) + fl(0, 2, 0.375) + run(1) + const_mc(0, 0, 5, 440.0) + run(2)
    + set_list(0, 'a1', 'a0', 'a1', 'a0', 'a1', 'a0', 'a1') + run(1) + const_mc(0, 0, 1, 3000.0)
    + set_list(0, 'a0') + run(1) + bytes([DISCONNECT, 0, 0]) + set_list(0, 'a1', 'a0', 'a1')
    + run(1) + dsp(100, 48000.0) + run(2),
    # The output takes over an input's buffer of another channel count
    # where both round up to one power of two: 3 into 4, 5 into 8, 1 into 1,
    # 3 into 3 in place, then at block 120 (3 and 4 channels of 120 both
    # fit in 512, 5 and 8 in 1024).
    'shared_inputs_of_other_channel_counts': make('a0', 515, NOISE, HEAP, b'\x09')
    + make('a1', 1027, NOISE, GUARDED, b'\x0a') + make('a2', 20, RAMP)
    + create_list(CYC, 'a0', 'a1', 'a0', 'a1') + noise_mc(0, 0, 3, -5000.0, 5000.0)
    + noise_mc(0, 1, 4, -0.5, 1.5, 5) + bytes([SHARE, 0, 0])
    + create_list(SEEK, 'a2', 'a0', 'a1', 'a2', 'a0', 'a1', 'a2', 'a0')
    + ramp_mc(1, 0, 5, -3.0, 0.37) + bytes([SHARE, 1, 0])
    + create_list(SEEK, 'a2', 0.5) + noise(2, 0, -2.0, 22.0) + bytes([SHARE, 2, 0])
    + create_list(CYC, 'a0', 'a1', 'a0') + ramp_mc(3, 1, 3, 0.0, 0.01) + bytes([SHARE, 3, 1])
    + fl(3, 0, 700.0) + dsp(64, 44100.0) + run(3) + dsp(120, 44100.0) + run(2)
    + set_list(0, 'a1', 'a0', 'a0') + run(1),
}


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus')
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
