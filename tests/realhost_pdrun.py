"""Running the real host in batch mode for the real-host tests, and reading
the float sound files its soundfiler writes (32-bit, or 64-bit from a
double-precision host)."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile


def fail(message):
    print('FAILED: ' + message, file=sys.stderr)
    sys.exit(1)


def host_command(pd, plugins, patch, extra=()):
    if not os.path.isfile(pd) or not os.access(pd, os.X_OK):
        fail(f'the real host {pd} is missing: install Debian\'s puredata-core')
    return [pd, '-nogui', '-noaudio', '-batch', '-stderr', '-noprefs',
            *extra, '-path', os.path.abspath(plugins), '-open', patch]


def is_host_error(line):
    """A console line saying that something in the patch went wrong."""
    text = line.lower()
    return 'error' in text or "couldn't create" in text or 'fail' in text


def host_environment(preload):
    """Sanitized plug-ins need their runtime loaded before anything else in
    the host process; the host's own leaks at exit are not ours to report."""
    env = dict(os.environ)
    if preload:
        env['LD_PRELOAD'] = preload
        env['ASAN_OPTIONS'] = 'detect_leaks=0:quarantine_size_mb=8:' + env.get('ASAN_OPTIONS', '')
    return env


def workdir(prefix):
    return tempfile.mkdtemp(prefix=prefix)


def copy_into(directory, *files):
    for f in files:
        shutil.copy(f, directory)


def read_float_wav(path):
    """Samples of a mono 32- or 64-bit float WAVE file, as Python floats."""
    with open(path, 'rb') as f:
        data = f.read()
    if data[:4] != b'RIFF' or data[8:12] != b'WAVE':
        fail(f'{path} is not a WAVE file')
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b'fmt ':
            fmt = struct.unpack('<HHIIHH', body[:16])
        elif cid == b'data':
            samples = body
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None:
        fail(f'{path} has no format or no data')
    tag, channels, _, _, _, bits = fmt
    if channels != 1 or bits not in (32, 64) or tag not in (3, 0xFFFE):
        fail(f'{path} is not mono 32- or 64-bit float (format {fmt})')
    size = bits // 8
    return list(struct.unpack(f'<{len(samples) // size}{"f" if size == 4 else "d"}', samples))


def write_doubles(directory, *names):
    """Turns the 32-bit sound files that the named patch or score files in
    `directory` write into 64-bit ones, which keep every bit of a
    double-precision host's samples (Pd 0.55 writes those)."""
    for name in names:
        path = os.path.join(directory, name)
        with open(path) as f:
            text = f.read()
        with open(path, 'w') as f:
            f.write(text.replace('-bytes 4 ', '-bytes 8 '))
