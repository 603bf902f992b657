#!/usr/bin/env python3
"""Several tables and multichannel signals in the real host: every output
channel of a cyclerp~ or seeklerp~ is compared, bit for bit, with a
single-channel object of the same class in the same patch, fed that
channel's inputs and table.

Each case is a table of objects under test and a score of events (sets,
reconnections, phase and onset floats, 50 ms apart). From them a patch is
generated: the objects, their inputs (a [snake~ in n] of its own for each
inlet fed n > 1 channels), one single-channel reference object per output
channel, recorders for every channel, and a count of the output's channels
([*~ 0] -> [+~ 1] -> [snake~ out] summed into one recorder). Before the patch
runs, the score is played through a model of what the host must do: the
channel count of each graph, which channels are new at each rebuild (a new
cyclerp~ channel starts at the object's last phase float: its reference is
reset to it then), which table each channel reads, and the exact error
lines each binding prints. Each recorded window then checks the count,
each channel against its reference (or silence for an unusable table), and
every object's error lines, in order.

Whether the host has multichannel signals is found out by whether
[snake~] creates. Hosts without them (Pd 0.53 and older) skip the
multichannel cases and run first_table_only, where objects given several
names must play exactly as one-name objects; hosts with them skip that one.

usage: realhost_multichannel.py --pd PD [--wine RUNNER] --plugins DIR
                                --patches DIR --work DIR [--float-size 64] CASE
"""

import math
import os
import subprocess
import sys
from dataclasses import dataclass, field

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pd_host_test as host_test  # noqa: E402
from pd_host_test import Failure, Skipped  # noqa: E402
from realhost_pdrun import host_from  # noqa: E402

# ------------------------------------------------------------------- material

# Single-channel signals the inputs are made of. Positions in points (the
# reader's tables are 6 to 33 points, so the ranges cross both clamps),
# hold fractions from below 0 to above 1, frequencies in Hz (one negative).
SOURCES = {
    'i0': ('phasor~ 50', '*~ 20', '-~ 3'),
    'i1': ('osc~ 70', '*~ 12', '+~ 8'),
    'i2': ('phasor~ -30', '*~ 40', '-~ 5'),
    'i3': ('osc~ 23', '*~ 25', '+~ 10'),
    'i4': ('phasor~ 90', '*~ 9'),
    'h0': ('osc~ 11', '*~ 0.7', '+~ 0.4'),
    'h1': ('phasor~ 7', '*~ 1.4', '-~ 0.2'),
    'h2': ('sig~ 0.25',),
    'f0': ('osc~ 2', '*~ 30', '+~ 440'),
    'f1': ('osc~ 3', '*~ 20', '+~ 444.4'),
    'f2': ('sig~ -210',),
    'f3': ('osc~ 5', '*~ 100', '+~ 1250'),
    'f4': ('sig~ 97.5',),
}
# The witnesses' index channels: constants that no other signal of a patch
# holds (the count chains hold 1, silence 0), so that a witness reading
# memory another signal left cannot give the right value by chance.
WITNESS_INDEXES = [5, 6, 7, 3, 4]
for _k in WITNESS_INDEXES:
    SOURCES[f'k{_k}'] = (f'sig~ {_k}',)


def reader_values(points, seed):
    return [round(37 * math.sin(1.3 * k + seed), 3) for k in range(points)]


# name: (points, message that fills it). The oscillator's tables are N + 3
# points, N a power of two, filled by sinesum (which writes the guard
# points); `bad` is a size it refuses. The witness tables map each index
# of 0 to 7 to another one: an object that reads its own output as its
# index never settles.
TABLES = {
    'sa': (10, ' '.join(['0'] + [str(v) for v in reader_values(10, 0.1)])),
    'sb': (17, ' '.join(['0'] + [str(v) for v in reader_values(17, 0.7)])),
    'sc': (33, ' '.join(['0'] + [str(v) for v in reader_values(33, 2.9)])),
    'sd': (6, ' '.join(['0'] + [str(v) for v in reader_values(6, 4.2)])),
    'ca': (35, 'sinesum 32 1 0.5'),
    'cb': (67, 'sinesum 64 0.3 0 1'),
    'cc': (131, 'cosinesum 128 0.2 1 0 0.5'),
    'cd': (19, 'sinesum 16 0 0 1 0.25'),
    'bad': (100, 'const 0.5'),
}
WITNESS_TABLES = ['wa', 'wb', 'wc', 'wd']
for _name in WITNESS_TABLES:
    TABLES[_name] = (8, ' '.join(['0'] + [str((k + 3) % 8) for k in range(8)]))

EVENT_SPACING_MS = 50
RECORD_SAMPLES = 1024   # 23 ms at 44.1 kHz: written 35 ms after the event
WRITE_AFTER_MS = 35


def usable(cls, name):
    if name not in TABLES:
        return False
    points = TABLES[name][0] - 3
    return cls == 'seeklerp~' or (points > 0 and points & (points - 1) == 0)


def binding_error(cls, name):
    if name not in TABLES:
        return f'{cls}: {name}: no such array'
    return f'{name}: number of points ({TABLES[name][0]}) not a power of 2 plus three'


# ------------------------------------------------------------------- cases

@dataclass
class Subject:
    """An object under test: its class, creation names, what feeds each
    signal inlet (a tuple of single-channel sources, or None for no
    connection) and the hold fraction it is created with."""
    name: str
    cls: str
    tables: list
    feeds: list
    hold: float = None
    # The patch's box, and the model's state while the score is played.
    box: int = field(default=None, repr=False)
    names: list = field(default=None, repr=False)
    channels: int = 0
    last_float: float = 0.0

    def creation(self, names):
        hold = [] if self.hold is None else [repr(self.hold)]
        return ' '.join([self.cls] + list(names) + hold)


@dataclass
class Set:
    subject: str
    names: list


@dataclass
class Feed:
    """Disconnects what feeds the inlet, then connects `sources` there:
    two graph rebuilds while DSP runs."""
    subject: str
    inlet: int
    sources: tuple


@dataclass
class Float:
    """The phase (cyclerp~) or onset (seeklerp~) inlet."""
    subject: str
    value: float


@dataclass
class Event:
    """Actions at one logical time; the blocks after them are recorded."""
    label: str
    actions: list


@dataclass
class Case:
    multichannel: bool
    subjects: list
    score: list
    # (input channels, output channels) of tabread~ witnesses that must
    # show the host handing an input's buffer to the output.
    witnesses: list = field(default_factory=list)


CASES = {
    'channel_counts': Case(True, [
        Subject('A', 'seeklerp~', ['sa', 'sb'], [('i0', 'i1', 'i2'), ('h0',)]),
        Subject('B', 'seeklerp~', ['sa', 'sb', 'sc', 'sd'], [('i1',), ('h0', 'h1')]),
        Subject('C', 'seeklerp~', ['sc', 'sa', 'sb'], [('i2',), None], hold=0.25),
        Subject('D', 'cyclerp~', ['ca', 'cb'], [('f0', 'f1', 'f2'), ('h0',)]),
        Subject('E', 'cyclerp~', ['ca', 'cb', 'cc', 'cd'], [('f0',), ('h0', 'h1')]),
        Subject('F', 'cyclerp~', ['cd', 'ca'], [('f1', 'f2'), ('h0', 'h1', 'h2')]),
    ], [
        Event('onset 1.5 and phase 0.125', [Float('A', 1.5), Float('D', 0.125)]),
        Event('onset -2 and phase 0.8 while playing', [Float('A', -2), Float('D', 0.8),
                                                      Float('F', 0.5)]),
    ]),
    'rebuilds': Case(True, [
        Subject('M', 'cyclerp~', ['ca', 'cb'], [('f0', 'f1'), ('h0',)]),
        Subject('Q', 'cyclerp~', ['ca'], [('f0', 'f1'), None], hold=0.25),
        Subject('P', 'seeklerp~', ['sa', 'sb'], [('i0', 'i1'), ('h1',)]),
        Subject('R', 'seeklerp~', ['sa'], [('i0',), ('h0', 'h1')]),
    ], [
        Event('phase 0.375, onset 0.5', [Float('M', 0.375), Float('P', 0.5)]),
        Event('2 -> 3 channels by reconnection and by set',
              [Feed('M', 0, ('f0', 'f1', 'f2')), Set('Q', ['ca', 'cb', 'cc']),
               Feed('P', 0, ('i0', 'i1', 'i2'))]),
        Event('phase 0.625; set of 3 names', [Float('M', 0.625), Set('R', ['sa', 'sb', 'sc'])]),
        Event('3 -> 2 channels', [Feed('M', 0, ('f0', 'f1')), Set('Q', ['cd']),
                                  Set('R', ['sd']), Feed('P', 0, ('i0', 'i1'))]),
        Event('2 -> 3 channels again', [Feed('M', 0, ('f0', 'f1', 'f2')),
                                        Set('Q', ['cc', 'cb', 'ca'])]),
    ]),
    'missing_tables': Case(True, [
        Subject('X', 'seeklerp~', ['sa', 'gone1', 'sb', 'gone1'], [('i0', 'i1', 'i2'), ('h0',)]),
        Subject('Y', 'cyclerp~', ['ca', 'bad', 'cb', 'missing2'], [('f0', 'f1'), ('h0',)]),
    ], [
        Event('graph built', [Float('Y', 0.25)]),
        Event('set of as many names', [Set('X', ['gone3', 'sa', 'gone1', 'sb'])]),
        Event('set of fewer names', [Set('Y', ['ca', 'missing3'])]),
        Event('reconnection', [Feed('X', 0, ('i0', 'i1', 'i2', 'i0'))]),
    ]),
    'shared_buffers': Case(True, [
        Subject('G', 'seeklerp~', ['sa', 'sb', 'sc', 'sd'], [('i0', 'i1', 'i2'), ('h0',)]),
        Subject('H', 'seeklerp~', ['sa', 'sb', 'sc', 'sd'], [('i1',), ('h0', 'h1', 'h2')]),
        Subject('K', 'seeklerp~', ['sa', 'sb', 'sc', 'sd', 'sb', 'sa', 'sd', 'sc'],
                [('i0', 'i1', 'i2', 'i3', 'i4'), ('h1',)]),
        Subject('U', 'cyclerp~', ['ca', 'cb', 'cc', 'cd'], [('f0', 'f1', 'f2'), ('h0',)]),
        Subject('V', 'cyclerp~', ['ca', 'cb', 'cc', 'cd'], [('f1',), ('h0', 'h1', 'h2')]),
        Subject('W', 'cyclerp~', ['ca', 'cb', 'cc', 'cd', 'cb', 'ca', 'cd', 'cc'],
                [('f0', 'f1', 'f2', 'f3', 'f4'), ('h1',)]),
    ], [
        Event('block 64: 3 into 4 channels and 5 into 8', [Float('U', 0.5)]),
    ], witnesses=[(3, 4), (5, 8)]),
    'first_table_only': Case(False, [
        Subject('A', 'seeklerp~', ['sa', 'sb'], [('i0',), ('h0',)]),
        Subject('B', 'seeklerp~', ['sb', 'gone1'], [('i1',), None], hold=0.5),
        Subject('C', 'cyclerp~', ['ca', 'cb', 'cc'], [('f0',), ('h0',)]),
        Subject('D', 'cyclerp~', ['gone2', 'ca'], [('f1',), None], hold=0.25),
    ], [
        Event('onset 2 and phase 0.3', [Float('A', 2), Float('C', 0.3)]),
        Event('sets of several names', [Set('A', ['sc', 'sa']), Set('C', ['cb', 'gone3']),
                                        Set('B', ['sa', 'sd', 'gone4'])]),
    ]),
}

# ------------------------------------------------------------------- patch


class Patch:
    """A patch file's boxes and connections; a box's number is its place."""

    def __init__(self):
        self.boxes = []
        self.wires = []

    def obj(self, text):
        return self._box('obj', text)

    def msg(self, text):
        return self._box('msg', text)

    def _box(self, kind, text):
        n = len(self.boxes)
        self.boxes.append(f'#X {kind} {10 + 120 * (n % 8)} {10 + 25 * (n // 8)} {text};')
        return n

    def wire(self, a, b, outlet=0, inlet=0):
        self.wires.append(f'#X connect {a} {outlet} {b} {inlet};')

    def text(self):
        return '\n'.join(['#N canvas 0 50 1000 700 12;'] + self.boxes + self.wires) + '\n'


def message(*lines):
    """A message box's text sending each line to its receiver."""
    return ' '.join('\\; ' + line for line in lines)


@dataclass
class Reference:
    """The single-channel object an output channel is compared with."""
    name: str
    box: int
    feed: tuple
    table: str
    stale: bool = False  # cyclerp~: it played on while the channel was silent


@dataclass
class Window:
    """What one recorded window must show for one object under test."""
    channels: int
    plays: dict  # channel -> (reference name, table, feed), or None: silent


class Generator:
    """Plays a case's score through the model of the host, building the
    patch on the way."""

    def __init__(self, case, patch_name, bytes_per_sample):
        self.case = case
        self.mc = case.multichannel
        self.canvas = f'pd-{patch_name}'
        self.bytes = bytes_per_sample
        self.p = Patch()
        self.sources = {}
        self.feed_boxes = {}
        self.subjects = {s.name: s for s in case.subjects}
        self.refs = {}            # (subject, channel) -> Reference
        self.errors = {s.name: [] for s in case.subjects}
        self.windows = []         # per event: {subject: Window}
        self.labels = []
        self.pending = []         # this event's reference messages, in order
        self.new_channels = []    # (subject, channel) new at this event's rebuilds
        self.initial = []         # onsets for the references made at this event
        self.subject_lines = []   # this event's messages to the objects under test

    # -- building blocks

    def source(self, name):
        if name not in self.sources:
            prev = None
            for text in SOURCES[name]:
                box = self.p.obj(text)
                if prev is not None:
                    self.p.wire(prev, box)
                prev = box
            self.sources[name] = prev
        return self.sources[name]

    def feed_box(self, subject, inlet, sources):
        """The box whose outlet feeds an inlet: the source itself for one
        channel, else a [snake~ in n] of this inlet's own, so that nothing
        but the object reads its signal."""
        if len(sources) == 1:
            return self.source(sources[0])
        key = (subject, inlet, sources)
        if key not in self.feed_boxes:
            box = self.p.obj(f'snake~ in {len(sources)}')
            for k, s in enumerate(sources):
                self.p.wire(self.source(s), box, 0, k)
            self.feed_boxes[key] = box
        return self.feed_boxes[key]

    def receivers(self, name, box):
        self.p.wire(self.p.obj(f'r {name}-set'), box, 0, 0)
        self.p.wire(self.p.obj(f'r {name}-float'), box, 0, 2)

    # -- the model

    def bound(self, s):
        return s.names if self.mc else s.names[:1]

    def channel_count(self, s):
        if not self.mc:
            return 1
        return max([len(f) if f else 1 for f in s.feeds] + [len(s.names)])

    def channel(self, s, c):
        names = self.bound(s)
        table = names[c % len(names)]
        feed = tuple(f[c % len(f)] if f else None for f in s.feeds)
        return table, feed

    def bind(self, s):
        self.errors[s.name] += [binding_error(s.cls, n) for n in self.bound(s)
                                if not usable(s.cls, n)]

    def rebuild(self, first=False):
        for s in self.case.subjects:
            self.bind(s)
            count = self.channel_count(s)
            if not first:
                for c in range(s.channels, count):
                    self.new_channels.append((s.name, c))
                    # A new oscillator channel starts at the last phase float.
                    if s.cls == 'cyclerp~':
                        self.pending.append(('float', s.name, c, s.last_float))
            s.channels = count

    def reference(self, s, c, table, feed):
        key = (s.name, c)
        if key not in self.refs:
            name = f'{s.name}r{c}'
            box = self.p.obj(s.creation([table]))
            for inlet, src in enumerate(feed):
                if src is not None:
                    self.p.wire(self.source(src), box, 0, inlet)
            self.receivers(name, box)
            self.refs[key] = Reference(name, box, feed, table)
            # A reader's reference made now takes the onset its object has
            # (references start at onset 0, as the objects do).
            if s.cls == 'seeklerp~' and s.last_float != 0:
                self.initial.append(f'{name}-float {s.last_float!r}')
        return self.refs[key]

    def play(self, action):
        s = self.subjects[action.subject]
        if isinstance(action, Set):
            before = len(s.names)
            s.names = list(action.names)
            self.subject_lines.append(f'{s.name}-set set ' + ' '.join(action.names))
            self.bind(s)
            if self.mc and len(s.names) != before:
                self.rebuild()
        elif isinstance(action, Feed):
            if not self.mc:
                raise ValueError('reconnections need multichannel signals')
            old = self.feed_box(s.name, action.inlet, s.feeds[action.inlet])
            new = self.feed_box(s.name, action.inlet, action.sources)
            self.subject_lines.append(f'{self.canvas} disconnect {old} 0 {s.box} {action.inlet}')
            s.feeds[action.inlet] = None
            self.rebuild()
            self.subject_lines.append(f'{self.canvas} connect {new} 0 {s.box} {action.inlet}')
            s.feeds[action.inlet] = action.sources
            self.rebuild()
        elif isinstance(action, Float):
            self.subject_lines.append(f'{s.name}-float {action.value!r}')
            s.last_float = action.value
            self.pending.append(('float', s.name, None, action.value))
        else:
            raise TypeError(action)

    def settle(self):
        """The graph the blocks after the event run: each playing channel's
        reference made to match it. Returns the window to check."""
        news = set(self.new_channels)
        self.new_channels = []
        self.initial = []
        window = {}
        for s in self.case.subjects:
            plays = {}
            for c in range(s.channels):
                table, feed = self.channel(s, c)
                ref = self.refs.get((s.name, c))
                if (s.name, c) in news and ref:
                    ref.stale = False
                if not usable(s.cls, table):
                    plays[c] = None
                    if ref and s.cls == 'cyclerp~':
                        ref.stale = True
                    continue
                ref = self.reference(s, c, table, feed)
                if ref.feed != feed:
                    raise ValueError(f'{s.name} channel {c}: its inputs change from {ref.feed} '
                                     f'to {feed}; its reference cannot follow')
                if ref.stale:
                    raise ValueError(f'{s.name} channel {c} plays again after silence; '
                                     'its reference played on')
                if ref.table != table:
                    self.pending.append(f'{ref.name}-set set {table}')
                    ref.table = table
                plays[c] = (ref.name, table, feed)
            window[s.name] = Window(s.channels, plays)
        # In the order the object met them: a float to every channel, or
        # the phase a new channel started at.
        lines = self.initial
        for item in self.pending:
            if isinstance(item, str):
                lines.append(item)
                continue
            _, name, channel, value = item
            lines += [f'{r.name}-float {value!r}' for (n, c), r in sorted(self.refs.items())
                      if n == name and channel in (None, c)]
        self.pending = []
        return window, lines

    # -- the whole patch

    def build(self):
        p = self.p
        load = p.obj('loadbang')
        order = p.obj('t b b')
        p.wire(load, order)
        for name, (points, _) in TABLES.items():
            p.obj(f'table {name} {points}')
        fill = p.msg(message(*[f'{n} {m}' for n, (_, m) in TABLES.items()], 'pd dsp 1'))
        p.wire(order, fill, 1)

        for s in self.case.subjects:
            s.names = list(s.tables)
            s.feeds = list(s.feeds)
            s.box = p.obj(s.creation(s.tables))
            for inlet, f in enumerate(s.feeds):
                if f:
                    if len(f) > 1 and not self.mc:
                        raise ValueError('several channels need multichannel signals')
                    p.wire(self.feed_box(s.name, inlet, f), s.box, 0, inlet)
            self.receivers(s.name, s.box)
        self.rebuild(first=True)

        events = []
        most = {s.name: s.channels for s in self.case.subjects}
        for event in self.case.score:
            self.subject_lines = []
            for action in event.actions:
                self.play(action)
            window, ref_lines = self.settle()
            for s in self.case.subjects:
                most[s.name] = max(most[s.name], s.channels)
            events.append((event, self.subject_lines + ref_lines + ['rec bang']))
            self.windows.append(window)
            self.labels.append(event.label)

        rec = p.obj('r rec')
        tables = {}
        for s in self.case.subjects:
            names = self.recorders(s, most[s.name], rec)
            names += [self.recorder(r.box, r.name, rec)
                      for (n, _), r in sorted(self.refs.items()) if n == s.name]
            tables[s.name] = names
        witness_tables = [self.witness(n_in, n_out, rec) for n_in, n_out in self.case.witnesses]
        p.wire(p.obj('r sf'), p.obj('soundfiler'))

        start = 10
        for k, (event, lines) in enumerate(events):
            at = start + EVENT_SPACING_MS * k
            writes = [f'sf write -bytes {self.bytes} w{k}-{s}.wav ' + ' '.join(t)
                      for s, t in tables.items()]
            if k == 0:
                writes += [f'sf write -bytes {self.bytes} witness{i}.wav ' + ' '.join(t)
                           for i, t in enumerate(witness_tables)]
            self.at(order, at, message(*lines))
            self.at(order, at + WRITE_AFTER_MS, message(*writes))
        self.at(order, start + EVENT_SPACING_MS * len(events) + 10, message('pd quit'))
        return p.text(), tables

    def at(self, order, ms, text):
        d = self.p.obj(f'delay {ms}')
        self.p.wire(order, d)
        self.p.wire(d, self.p.msg(text))

    def recorder(self, box, table, rec, outlet=0):
        self.p.obj(f'table {table} {RECORD_SAMPLES}')
        w = self.p.obj(f'tabwrite~ {table}')
        self.p.wire(box, w, outlet)
        self.p.wire(rec, w)
        return table

    def recorders(self, s, channels, rec):
        """Every channel the object ever has, and, with multichannel
        signals, its channel count: one more outlet than it may have, all
        summed into one recorder, so a channel too many shows too."""
        if not self.mc:
            return [self.recorder(s.box, f'{s.name}m0', rec)]
        p = self.p
        zeros = p.obj('*~ 0')
        p.wire(s.box, zeros)
        ones = p.obj('+~ 1')
        p.wire(zeros, ones)
        count = p.obj(f'snake~ out {channels + 1}')
        p.wire(ones, count)
        p.obj(f'table {s.name}n {RECORD_SAMPLES}')
        w = p.obj(f'tabwrite~ {s.name}n')
        for c in range(channels + 1):
            p.wire(count, w, c)
        p.wire(rec, w)
        split = p.obj(f'snake~ out {channels}')
        p.wire(s.box, split)
        return [f'{s.name}n'] + [self.recorder(split, f'{s.name}m{c}', rec, c)
                                 for c in range(channels)]

    def witness(self, n_in, n_out, rec):
        """The host's own tabread~ on n_in constant index channels and n_out
        tables, made and fed as the objects under test are."""
        p = self.p
        feed = p.obj(f'snake~ in {n_in}')
        for c in range(n_in):
            p.wire(self.source(f'k{WITNESS_INDEXES[c]}'), feed, 0, c)
        names = [WITNESS_TABLES[c % len(WITNESS_TABLES)] for c in range(n_out)]
        reader = p.obj('tabread~ ' + ' '.join(names))
        p.wire(feed, reader)
        split = p.obj(f'snake~ out {n_out}')
        p.wire(reader, split)
        return [self.recorder(split, f'W{n_in}to{n_out}c{c}', rec, c) for c in range(n_out)]


# ------------------------------------------------------------------- checks

def host_has_multichannel(opts):
    """Whether [snake~] creates in the host: multichannel signals came with
    it (Pd 0.54)."""
    host = host_from(opts)
    missing = host.check()
    if missing:
        raise Failure(missing)
    workdir = os.path.join(opts.work, f'multichannel_probe_{opts.case}')
    os.makedirs(workdir, exist_ok=True)
    with open(os.path.join(workdir, 'probe.pd'), 'w') as f:
        f.write('#N canvas 0 50 450 300 12;\n#X obj 20 20 snake~ in 2;\n'
                '#X obj 20 60 loadbang;\n#X msg 20 90 \\; pd quit;\n#X connect 1 0 2 0;\n')
    try:
        status, console = host.run(['-nogui', '-noaudio', '-batch', '-stderr', '-noprefs',
                                    '-nostdpath', '-open', 'probe.pd'], workdir,
                                   host_test.PD_TIMEOUT_SECONDS)
    except subprocess.TimeoutExpired:
        raise Failure('the host did not quit from the probe patch')
    if status != 0:
        raise Failure(f'the host exited with status {status} from the probe patch:\n{console}')
    return "couldn't create" not in console


def check_errors(console, gen):
    """Every error line belongs to one object under test (by the names it
    binds, which no other object uses) and comes in the model's order."""
    owners = {}
    for s in gen.case.subjects:
        for line in gen.errors[s.name]:
            owners[line] = s.name
    got = {name: [] for name in gen.errors}
    strays = []
    for line in host_test.error_lines(console):
        if line in owners:
            got[owners[line]].append(line)
        else:
            strays.append(line)
    bad = [f'unexpected error: {line}' for line in strays]
    for name, want in gen.errors.items():
        if got[name] != want:
            bad.append(f'[{gen.subjects[name].creation(gen.subjects[name].tables)}]: error lines\n'
                       '    got:      ' + '\n              '.join(got[name] or ['(none)']) +
                       '\n    expected: ' + '\n              '.join(want or ['(none)']))
    return bad


def check_window(workdir, k, label, gen, tables):
    bad = []
    zero = 0.0
    for name, window in gen.windows[k].items():
        s = gen.subjects[name]
        path = os.path.join(workdir, f'w{k}-{name}.wav')
        _, channels = host_test.read_float_wav(path)
        recorded = dict(zip(tables[name], channels))
        where = f'window {k} ({label}), [{s.creation(s.tables)}]'
        if gen.mc:
            counts = set(recorded[f'{name}n'])
            if counts != {float(window.channels)}:
                bad.append(f'{where}: output channel count {sorted(counts)}, '
                           f'expected {window.channels}')
                continue
        refs = {}
        for c, plays in window.plays.items():
            got = recorded[f'{name}m{c}']
            if plays is None:
                bad += host_test.compare(f'{where} channel {c} (unusable table)', got,
                                         [zero] * len(got), lambda i: 'must be silent')
                continue
            ref, table, feed = plays
            want = recorded[ref]
            if all(v == 0 for v in want):
                bad.append(f'{where} channel {c}: its reference is silent: the case shows nothing')
            for other, (w, t, f) in refs.items():
                if (t, f) != (table, feed) and w == want:
                    bad.append(f'{where}: channels {other} and {c} have different inputs but '
                               'equal references: the case cannot tell them apart')
            refs[c] = (want, table, feed)
            inputs = ', '.join(f'{n} {v}' for n, v in zip(('in 1', 'in 2'), feed) if v)
            bad += host_test.compare(f'{where} channel {c} (table {table}, {inputs})',
                                     got, want, lambda i: f'block {i // 64}')
    return bad


def check_witnesses(workdir, case):
    """The host's tabread~ in the same arrangement as the objects under
    test. With the input's buffer handed to the output, its channels past
    the input's read as their index what that memory holds (their own last
    output, or what a signal that took the buffer over later left there),
    not input channel c mod n: that shows the sharing happened."""
    bad = []
    for i, (n_in, n_out) in enumerate(case.witnesses):
        _, channels = host_test.read_float_wav(os.path.join(workdir, f'witness{i}.wav'))
        values = [float(v) for v in TABLES[WITNESS_TABLES[0]][1].split()[1:]]
        for c, got in enumerate(channels):
            right = values[WITNESS_INDEXES[c % n_in]]
            if c < n_in and any(v != right for v in got):
                bad.append(f'tabread~ {n_in} -> {n_out} channels: channel {c} does not read '
                           f'its constant index (plays {sorted(set(got))[:4]}, expected {right})')
            if c >= n_in and all(v == right for v in got):
                bad.append(f'tabread~ {n_in} -> {n_out} channels: channel {c} reads input '
                           f"channel {c % n_in}: the host did not hand the input's buffer to "
                           'the output, so this patch no longer shows the sharing')
    return bad


def run_case(opts):
    case = CASES[opts.case]
    has_mc = host_has_multichannel(opts)
    if has_mc != case.multichannel:
        raise Skipped('the host has multichannel signals' if has_mc
                      else 'the host has no multichannel signals ([snake~] does not create)')
    patch = f'{opts.case}.pd'
    gen = Generator(case, patch, opts.float_size // 8)
    text, tables = gen.build()
    console, workdir = host_test.run_pd(opts, f'multichannel_{opts.case}', patch,
                                        ['cyclerp~', 'seeklerp~'], text=text)
    bad = check_errors(console, gen)
    for k, label in enumerate(gen.labels):
        bad += check_window(workdir, k, label, gen, tables)
    bad += check_witnesses(workdir, case)
    if bad:
        raise Failure('\n'.join(bad))


if __name__ == '__main__':
    sys.exit(host_test.main({name: run_case for name in CASES}, __doc__))
