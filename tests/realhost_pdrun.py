"""Running the real host in batch mode for the real-host tests, and reading
the float sound files its soundfiler writes (32-bit, or 64-bit from a
double-precision host)."""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile


def fail(message):
    print('FAILED: ' + message, file=sys.stderr)
    sys.exit(1)


def host_command(pd, plugins, patch, extra=()):
    host = Host(pd)
    missing = host.check()
    if missing:
        fail(missing)
    return host.command(host.batch(plugins, patch, extra))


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


# "tried PATH and succeeded|failed", the host's -verbose line for each file it
# tried while searching. Pd 0.54 and earlier put "verbose(4): " before it.
SEARCH_LINE = re.compile(r"^(?:verbose\(\d\): )?tried (.*) and (failed|succeeded)$")


class Host:
    """The real host the end-to-end tests run: Debian's Linux pd, or the
    console program of Pd for Windows (pd.com) under Wine through the build
    folder's wine-run script.

    Under Wine, paths go to the host as Z:\\... and come back on its console
    as Z:/...; the console ends its lines with \\r\\n."""

    def __init__(self, pd, wine=None, preload=None):
        # Absolute: the host runs in a folder of the test's own.
        self.pd = os.path.abspath(pd)
        self.wine = wine and os.path.abspath(wine)
        self.preload = preload
        self._dosdevices = None

    def check(self):
        """None when the host can run, else what is missing."""
        if not os.path.isfile(self.pd):
            if self.wine:
                return (f"the Windows Pd host {self.pd!r} is missing: build it with "
                        "scripts/build-windows-pd.sh")
            return (f"the Pd host {self.pd!r} is missing: install Debian's puredata-core "
                    "(or point HOLDLERP_PD at a pd binary)")
        if self.wine and not os.access(self.wine, os.X_OK):
            return f"the Wine runner {self.wine!r} is missing or not executable"
        if not self.wine and not os.access(self.pd, os.X_OK):
            return f"the Pd host {self.pd!r} is not executable"
        return None

    def path(self, local):
        """A local path as the host takes it in its arguments."""
        local = os.path.abspath(local)
        return 'Z:' + local.replace('/', '\\') if self.wine else local

    def local(self, seen):
        """A path the host printed, as a local path (normalized). Z: is the
        root; the other drives are the prefix's dosdevices links."""
        if self.wine and re.match(r'^[A-Za-z]:', seen):
            drive, rest = seen[0].lower(), seen[2:].replace('\\', '/')
            if drive == 'z':
                seen = rest
            else:
                if self._dosdevices is None:
                    self._dosdevices = os.path.dirname(
                        os.path.normpath(self._wine_output(['winepath', '-u', 'C:\\'])))
                seen = os.path.join(self._dosdevices, drive + ':') + '/' + rest
        return os.path.normpath(seen)

    def batch(self, plugins, patch, extra=()):
        """The arguments that play `patch` off-line with the plug-in folder
        on the search path."""
        return ['-nogui', '-noaudio', '-batch', '-stderr', '-noprefs',
                *extra, '-path', self.path(plugins), '-open', patch]

    def command(self, args):
        return ([self.wine] if self.wine else []) + [self.pd] + list(args)

    def environment(self, home=None):
        env = host_environment(self.preload)
        # Under Wine the per-user folders live in the prefix, not in HOME.
        if home and not self.wine:
            env['HOME'] = home
        return env

    def run(self, args, cwd, timeout, home=None):
        """Runs the host with `args`; returns (exit status, console text), or
        raises subprocess.TimeoutExpired with the console so far as output.

        The console goes to a file, not a pipe: Wine's background services
        inherit the pipes of the program that starts them and keep them open
        after it exits, so only the program's exit tells that it is done."""
        with tempfile.TemporaryFile() as console:
            proc = subprocess.Popen(self.command(args), cwd=cwd, env=self.environment(home),
                                    stdin=subprocess.DEVNULL, stdout=console,
                                    stderr=subprocess.STDOUT)
            try:
                status = proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired as e:
                proc.kill()
                proc.wait()
                console.seek(0)
                e.output = console.read()
                raise
            console.seek(0)
            text = console.read().decode(errors='replace')
        return status, text.replace('\r\n', '\n')

    def version(self):
        """The host's version ("0.56.5"), so that a real-host test says which
        Pd it ran in. Linux Pd prints it for -version; the Windows console
        program prints nothing there, so for it the version comes from the
        source package build-windows-pd.sh built it from (its .key file)."""
        if self.wine:
            try:
                with open(os.path.join(os.path.dirname(self.pd), '.key')) as f:
                    found = re.match(r'puredata_(?:\d+:)?([0-9.]+)', f.read())
            except OSError:
                found = None
        else:
            status, text = self.run(['-version'], cwd=tempfile.gettempdir(), timeout=60)
            found = status == 0 and re.search(r'\bPd-(\S+)', text)
        return found.group(1) if found else 'of unknown version'

    def user_externals(self, home):
        """The per-user externals folder this host searches; `home` is the
        HOME a Linux host runs with. The Windows host's is in the Wine
        prefix, %AppData%\\Pd, as Wine gives it."""
        if not self.wine:
            return os.path.join(home, '.local', 'lib', 'pd', 'extra')
        appdata = self._wine_output(['cmd', '/c', 'echo', '%APPDATA%'])
        return os.path.join(self._wine_output(['winepath', '-u', appdata]), 'Pd')

    def _wine_output(self, args):
        with tempfile.TemporaryFile() as out:
            subprocess.run([self.wine] + args, stdin=subprocess.DEVNULL, stdout=out,
                           stderr=subprocess.DEVNULL, check=True, timeout=60)
            out.seek(0)
            lines = out.read().decode(errors='replace').strip().splitlines()
        if not lines:
            raise RuntimeError(f"wine {' '.join(args)} printed nothing")
        return lines[-1].strip()


def add_host_arguments(parser):
    parser.add_argument('--pd', required=True,
                        help='the Pd host program (pd.com for Windows Pd)')
    parser.add_argument('--wine', help="run the host under Wine with this runner "
                                       "(the Windows build folder's wine-run)")


def host_from(opts):
    """The host the parsed options name, made once per run."""
    if getattr(opts, 'host', None) is None:
        opts.host = Host(opts.pd, opts.wine, os.environ.get('HOLDLERP_HOST_PRELOAD'))
    return opts.host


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
