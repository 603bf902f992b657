#!/bin/sh
# Configures, builds and runs every test of every target, each a preset of
# CMakePresets.json (cmake --preset NAME, ctest --preset NAME):
#   build/        native: the build machine's own (x86-64 Linux), with the
#                 real-host tests
#   build-win32/  win32: 32-bit Windows, tests under Wine
#   build-win64/  win64: 64-bit Windows, tests under Wine's 64-bit side
#   build-arm64/  arm64: 64-bit ARM Linux, tests under qemu-user
#   build-macos-x86_64/, build-macos-arm64/  macos-x86_64, macos-arm64: the
#                 macOS slices (Zig 0.11.0, ld64.lld-14), no tests of their
#                 own; build-macos/ the universal files of both, which
#                 build/ and build-arm64/ load and check
#   build-winpd/  the real Pd for Windows the Windows builds' end-to-end
#                 tests run in, built from Debian's source (kept while the
#                 source and build-windows-pd.sh stay the same)
#   build-debian13/  the native build again in a Debian 13 root, with that
#                 release's compiler and Pd 0.55: the golden vectors, the
#                 plug-in file checks and the real-host tests, not the unit
#                 suite again (see debian13.sh; needs root)
# then the whole suite again under the sanitizers (build-asan/, preset
# asan, see sanitize.sh) and the fuzzer for a bounded time (build-fuzz/,
# preset fuzz, see fuzz.sh).
# The Debian 13 root is made in the background from the start, since that
# waits on the network rather than the processor, and builds and tests in
# the background too, beside the other targets' tests.
# The cross targets configure and build in background jobs, each with its
# own -j, while the native one builds in front: a lone build leaves cores
# idle while it configures and links, and the four barely share a step.
# Each job then lists its build's tests, which runs every test program once
# to discover its cases (under Wine the first run also makes the prefix):
# time spent waiting on Wine and qemu, better spent beside the builds than
# before the tests.
# Every target's tests run even when another target failed; the exit status
# is 1 if any build or test failed.
set -eu
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

# The cross targets' presets; each builds into build-PRESET/.
cross_presets="win32 win64 arm64"

configure_and_build() {  # PRESET [CMAKE_OPTION...]
    preset=$1
    shift
    cmake --preset "$preset" --no-warn-unused-cli "$@" &&
        cmake --build --preset "$preset" -j "$jobs"
}

# A listing that fails says so again when the tests run.
list_tests() {  # PRESET
    ctest --preset "$1" -N >/dev/null || true
}

debian13=
if [ "$(id -u)" -eq 0 ]; then
    mkdir -p build-debian13
    scripts/debian13.sh prepare >build-debian13/prepare.log 2>&1 &
    debian13=$!
else
    echo "==== build-debian13: SKIPPED, not root: making the Debian 13 root needs root"
fi

pids=
for preset in $cross_presets; do
    dir=build-$preset
    mkdir -p "$dir"
    # The macOS files' folder: the 64-bit ARM build runs their arm64 slices.
    { configure_and_build "$preset" -DHOLDLERP_MACOS_DIR="$(pwd)/build-macos" &&
        list_tests "$preset"; } >"$dir/build.log" 2>&1 &
    pids="$pids $!"
done

# The macOS slices build beside them too; build-macos/ gets the universal
# files made of them, which the native build's tests load and its install
# and archive carry.
mkdir -p build-macos
{
    configure_and_build macos-x86_64 && configure_and_build macos-arm64 &&
        cmake -DX86_64_DIR=build-macos-x86_64 -DARM64_DIR=build-macos-arm64 -DOUT_DIR=build-macos \
            -P cmake/universal.cmake
} >build-macos/build.log 2>&1 &
macos_pid=$!

# The Windows hosts build beside the cross targets; only the Windows
# builds' tests need them.
mkdir -p build-winpd
scripts/build-windows-pd.sh build-winpd >build-winpd/build.log 2>&1 &
winpd_pid=$!

failed=
passed=
built=native
# The native build's install and deken archive carry the cross targets' files.
here=$(pwd)
configure_and_build native \
    -DHOLDLERP_EXTRA_PLUGIN_DIRS="$here/build-win32;$here/build-win64;$here/build-arm64;$here/build-macos" \
    -DHOLDLERP_DEKEN_EXPECTED_PLATFORMS="Windows-i386-32;Windows-amd64-32;Windows-amd64-64;Linux-arm64-32;Linux-arm64-64;Darwin-amd64-32;Darwin-arm64-32;Darwin-amd64-64;Darwin-arm64-64" \
    -DHOLDLERP_MACOS_DIR="$here/build-macos" ||
    { built=; failed="$failed build"; }

# The background builds' output, in a fixed order once each has ended.
set -- $pids
for preset in $cross_presets; do
    dir=build-$preset
    status=0
    wait "$1" || status=$?
    shift
    echo "==== $dir: configure and build (exit status $status)"
    cat "$dir/build.log"
    if [ "$status" -eq 0 ]; then
        built="$built $preset"
    else
        failed="$failed $dir"
    fi
done

macos_status=0
wait "$macos_pid" || macos_status=$?
echo "==== build-macos: both slices and the universal files (exit status $macos_status)"
cat build-macos/build.log
[ "$macos_status" -eq 0 ] || failed="$failed build-macos"

winpd_status=0
wait "$winpd_pid" || winpd_status=$?
echo "==== build-winpd: the Windows Pd hosts (exit status $winpd_status)"
cat build-winpd/build.log
[ "$winpd_status" -eq 0 ] || failed="$failed build-winpd"

# The Debian 13 root builds and tests in the background while the targets'
# tests run here, which wait on Wine more than on the processor. It starts
# once the root is made and build/ is built: it tries build/'s files too.
root_status=
root_pid=
if [ -n "$debian13" ]; then
    root_status=0
    wait "$debian13" || root_status=$?
    if [ "$root_status" -eq 0 ]; then
        scripts/debian13.sh test >build-debian13/test.log 2>&1 &
        root_pid=$!
    fi
fi

for preset in $built; do
    dir=build-$preset
    [ "$preset" = native ] && dir=build
    echo "==== $dir: tests"
    # Under heavy load, Wine's 32-bit side now and then crashes a process
    # while it exits, after its test has passed and printed so. A test that
    # really fails fails every time: one more try tells the two apart.
    retry=
    case $preset in win*) retry="--repeat until-pass:2" ;; esac
    if ctest --preset "$preset" -j "$jobs" $retry; then
        passed="$passed $dir"
    else
        failed="$failed $dir"
    fi
done

if [ -n "$debian13" ]; then
    echo "==== build-debian13: make the root (exit status $root_status)"
    if [ "$root_status" -eq 0 ]; then
        grep '^debian13.sh:' build-debian13/prepare.log || true
        status=0
        wait "$root_pid" || status=$?
        echo "==== build-debian13: native build and tests in Debian 13 (exit status $status)"
        cat build-debian13/test.log
        if [ "$status" -eq 0 ]; then
            passed="$passed build-debian13"
        else
            failed="$failed build-debian13"
        fi
    else
        cat build-debian13/prepare.log
        failed="$failed build-debian13"
    fi
fi

echo "==== build-asan: sanitizers"
if scripts/sanitize.sh; then passed="$passed build-asan"; else failed="$failed build-asan"; fi
echo "==== build-fuzz: fuzzing"
if scripts/fuzz.sh; then passed="$passed build-fuzz"; else failed="$failed build-fuzz"; fi

# The last line says what passed where, so that a long log needs no search.
skipped=
[ -n "$debian13" ] || skipped=" skipped: build-debian13 (not root);"
summary="passed:${passed:- nothing};$skipped failed:${failed:- nothing}"
if [ -n "$failed" ]; then
    echo "==== test.sh: FAILED: $summary" >&2
    exit 1
fi
echo "==== test.sh: all passed: $summary"
