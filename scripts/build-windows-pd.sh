#!/bin/sh
# Builds the real Pd for Windows, the host Windows users load our files in,
# from Debian's puredata source package with the mingw-w64 cross compilers:
#   OUT/i686/     32-bit Windows: pd.com, pd.dll
#   OUT/x86_64/   64-bit Windows: pd.com, pd.dll
#   OUT/x86_64-64/  64-bit Windows with double-precision floats (Pd64):
#                 pd64.com, pd64.dll; only from a Pd whose configure has
#                 --with-floatsize (0.55 on)
# each with libwinpthread-1.dll beside the library, which imports it.
#
# usage: build-windows-pd.sh [OUT]    (default: build-winpd in the source tree)
#   JOBS=N                        parallel make jobs per variant
#   HOLDLERP_WINPD_SUITES=SUITES  Debian suites to take the source from, the
#                                 first that has it (default:
#                                 trixie-backports trixie bookworm)
#
# The source comes through a private apt configuration inside OUT (its own
# sources list, lists, cache and state), from the Debian mirror this
# machine's apt uses; apt checks the downloaded files against the Sources
# index it verified with the Debian archive keyring. Each variant is kept
# in OUT and built again only when the source package or this script
# changes. Only the console program and the library it loads are built.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
script=$root/scripts/build-windows-pd.sh
out=${1:-$root/build-winpd}
mkdir -p "$out"
out=$(cd "$out" && pwd)
cd "$root"
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

# Debian 13's backport first (Pd 0.56.5, the newest Windows Pd, with
# Pd64): the hosts the docs name. Debian 13's own (0.55.2, Pd64 too) comes
# next, for a mirror without backports (ours answered 404 for trixie's
# source files in December 2026 and served them in January 2027, so the
# order, not the mirror, decides), and Debian 12's (0.53, no Pd64) last.
# The script prints the version it built; the real-host tests name the
# version they ran in.
suites=${HOLDLERP_WINPD_SUITES:-trixie-backports trixie bookworm}
keyring=/usr/share/keyrings/debian-archive-keyring.gpg

note() { echo "build-windows-pd: $*" >&2; }
die() { note "$*"; exit 1; }

# The URI of the Debian archive in this machine's apt sources.
debian_mirror() {
    apt-get indextargets --format '$(ORIGIN)|$(LABEL)|$(REPO_URI)' 2>/dev/null |
        awk -F'|' '$1 == "Debian" && $2 == "Debian" { print $3; exit }'
}

apt_private() {  # PROGRAM SUITE ARGUMENTS...
    program=$1 suite=$2
    shift 2
    a=$out/apt
    "$program" -q \
        -o Dir::Etc::SourceList="$a/$suite.list" -o Dir::Etc::SourceParts="$a/none" \
        -o Dir::Etc::Preferences="$a/none/preferences" -o Dir::Etc::PreferencesParts="$a/none" \
        -o Dir::State="$a/state" -o Dir::State::Lists="$a/lists-$suite" \
        -o Dir::State::status="$a/state/status" -o Dir::Cache="$a/cache" \
        -o APT::Sandbox::User=root "$@"
}

# Fetches the source package of SUITE into OUT/source/SUITE; prints the
# .dsc path. Fails if the suite's index or files cannot be had.
fetch_source() {  # SUITE
    suite=$1
    a=$out/apt
    mkdir -p "$a/none" "$a/state" "$a/lists-$suite/partial" "$a/cache/archives/partial"
    : >"$a/state/status"
    printf 'deb-src [signed-by=%s] %s %s main\n' "$keyring" "$mirror" "$suite" >"$a/$suite.list"
    apt_private apt-get "$suite" update >&2 || return 1
    version=$(apt_private apt-cache "$suite" showsrc --only-source puredata 2>/dev/null |
        awk '$1 == "Version:" { print $2; exit }')
    [ -n "$version" ] || return 1
    dir=$out/source/$suite
    dsc=$dir/puredata_$(echo "$version" | sed 's/^[0-9]*://').dsc
    if [ ! -f "$dsc.ok" ]; then
        rm -rf "$dir"
        mkdir -p "$dir"
        (cd "$dir" && apt_private apt-get "$suite" source --download-only "puredata=$version" >&2) ||
            return 1
        touch "$dsc.ok"
    fi
    echo "$dsc"
}

# Unpacks and prepares the source once per package version. dpkg-source
# cannot check the uploader's signature without Debian's developer keyring
# and says so; the files were already checked by apt. Debian's
# patches fit Pd to Debian's own file layout; Windows users run upstream's
# Pd, so they are left out.
unpack_source() {  # DSC
    src=${1%.dsc}
    if [ ! -f "$src/.prepared" ]; then
        rm -rf "$src"
        dpkg-source --skip-patches -x "$1" "$src" >&2
        (cd "$src" && ./autogen.sh) >"$src.autogen.log" 2>&1 ||
            { cat "$src.autogen.log" >&2; return 1; }
        touch "$src/.prepared"
    fi
    echo "$src"
}

# Configures and builds one variant in OUT/NAME out of the source tree:
# the library and its console program, nothing else of the tree (GUI,
# extra objects, translations). MIDI is left out: the tests use none, and
# the bundled PortMidi of Pd 0.53 does not compile with GCC 14 (Debian 13's
# mingw), which refuses its pointer conversions. PortAudio is left out
# too: the tests run without audio, and Pd 0.56's PortAudio reports an
# error on the console at start-up, -noaudio or not, where Wine has no
# sound device; Windows' own MMIO interface stays.
build_variant() {  # NAME HOST PROGRAM LIBRARY CONFIGURE-OPTION...
    name=$1 host=$2 program=$3 library=$4
    shift 4
    dir=$out/$name
    if [ -f "$dir/.key" ] && [ "$(cat "$dir/.key")" = "$key" ] && [ -f "$dir/$program" ]; then
        note "$name: up to date ($(cat "$dir/.key"))"
        return 0
    fi
    rm -rf "$dir"
    mkdir -p "$dir/build"
    winpthread=$(find "/usr/$host/lib" -name libwinpthread-1.dll | head -n 1)
    [ -n "$winpthread" ] || die "no libwinpthread-1.dll for $host: install the mingw-w64 toolchain"
    (
        cd "$dir/build"
        "$src/configure" --host="$host" --disable-dependency-tracking --disable-portmidi \
            --disable-portaudio "$@"
        make -j "$jobs" -C src "$program"
    ) >"$dir/build.log" 2>&1 || { tail -n 40 "$dir/build.log" >&2; die "$name: build failed (see $dir/build.log)"; }
    cp "$dir/build/src/$program" "$dir/build/src/$library" "$winpthread" "$dir/"
    echo "$key" >"$dir/.key"
    note "$name: built ($key)"
}

mirror=$(debian_mirror)
[ -n "$mirror" ] || die "this machine's apt sources name no Debian archive"

dsc=
for suite in $suites; do
    if dsc=$(fetch_source "$suite"); then
        break
    fi
    note "no puredata source from $suite; trying the next suite"
    dsc=
done
[ -n "$dsc" ] || die "could not fetch Debian's puredata source from any of: $suites"
src=$(unpack_source "$dsc")
key="$(basename "$dsc" .dsc) $(sha256sum "$script" | cut -c1-16)"

build_variant i686 i686-w64-mingw32 pd.com pd.dll &
p32=$!
build_variant x86_64 x86_64-w64-mingw32 pd.com pd.dll &
p64=$!
status=0
if "$src/configure" --help | grep -q -- '--with-floatsize'; then
    # The double-precision build names its programs after its library.
    build_variant x86_64-64 x86_64-w64-mingw32 pd64.com pd64.dll --with-floatsize=64 || status=1
else
    rm -rf "$out/x86_64-64"
    note "x86_64-64: not built, $(basename "$src") has no --with-floatsize"
fi
wait "$p32" || status=1
wait "$p64" || status=1
exit $status
