#!/bin/sh
# Builds the native target in a Debian 13 (trixie) root, with that release's
# own compiler, binutils, Python and Pd (0.55 and Pd64 0.55), whatever Debian
# the machine runs, and runs there the tests that a release changes: the
# golden vectors (the output bits of its compiler's files), the plug-in file
# checks (what those files export, import and compute with, read by its
# binutils) and the real-host tests, help patches and install in its Pd and
# Pd64 (the ctest labels golden, plugin-file and realhost), and the file
# checks of the machine's cross builds with its cross binutils, whose output
# differs from other releases'. The unit suite on the test host runs
# natively, under Wine, under qemu and with the sanitizers (test.sh), so the
# root neither builds nor runs it
# (HOLDLERP_UNIT_TESTS=OFF). Needs root (debootstrap, chroot, mounts).
#
#   scripts/debian13.sh prepare   make the root, or unpack it from the cache
#   scripts/debian13.sh test      build and test in the root prepare made
#   scripts/debian13.sh           both
#
# All of it lives in build-debian13/: root/ is the root, with the build
# folder at /build inside it (build-debian13/root/build from here) and this
# source tree mounted read-only at /src; root-KEY.tar is the finished root
# kept for the next run, KEY a hash of the release and the package list, so
# a changed list makes a new root. The packages come from the Debian mirror
# the machine's own apt configuration uses. When build/ holds the machine's
# own native plug-in files, the real-host and help-patch tests run on those
# in the root too. Mounts are undone on any exit. Runs are serialised by a
# lock on build-debian13/lock: a second call waits for the first.
set -eu
cd "$(dirname "$0")/.."
here=$(pwd)
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
suite=trixie
work=$here/build-debian13
root=$work/root

# Everything the root gets beyond debootstrap's minimal base: what the
# native build and its tests in the real host need. Debian 13 has Pd in
# both sample precisions: puredata-core is the 32-bit pd, puredata64-core
# the 64-bit pd64.
packages="make cmake g++ pkg-config binutils python3 util-linux
googletest libgtest-dev
puredata-dev puredata-core puredata64-core
gnuplot-nox fonts-dejavu-core
binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 binutils-aarch64-linux-gnu
binutils-arm-linux-gnueabihf
llvm"

# The machine's cross builds whose plug-in file checks the root runs too,
# with the cross binutils above.
cross_builds="build-win32 build-win64 build-arm64 build-armhf"

# The labels of the tests the root runs (see the header).
root_labels='^(golden|plugin-file|realhost)$'
file_label='^plugin-file$'

# The tests the root runs, on the build in /build: each a shell command
# inside the root. All of them run even when one fails.
root_tests() {
    status=0
    in_root "ctest --test-dir /build --no-tests=error --output-on-failure -j $jobs \
                 -L '$root_labels'" || status=1
    machine_files_tests || status=1
    cross_files_tests || status=1
    return "$status"
}

# The plug-in files of the machine's own native build (build/, made with
# the machine's release's compiler) in Debian 13's Pd, and its Pd64 files
# in pd64: files built on one release are what users of the other download.
machine_files_tests() {
    if [ ! -f "$here/build/cyclerp~.pd_linux" ] || [ ! -f "$here/build/seeklerp~.pd_linux" ]; then
        say "no plug-in files in build/: the machine's own build is not tried in Debian 13's Pd"
        return 0
    fi
    say "the plug-in files in build/ in Debian 13's Pd"
    in_root "cmake -S /src -B /build-machine-files -DCMAKE_BUILD_TYPE=Release \
                 -DHOLDLERP_UNIT_TESTS=OFF -DHOLDLERP_REALHOST_PLUGIN_DIR=/src/build >/dev/null &&
             ctest --test-dir /build-machine-files --no-tests=error --output-on-failure \
                 -j $jobs -R '^(Pd64[.])?(RealHost|HelpPatch)[.]'"
}

# The cross builds' plug-in file checks and their fixtures again, read by
# Debian 13's cross binutils: the same tests, with the same pass conditions,
# on the files the machine built. Their commands name the tree by its own
# path, where it is mounted read-only in the root too; ctest-file.py copies
# the tests out, so that the root's ctest writes its logs in the root and
# not in the build the machine's ctest may be running at the same time.
cross_files_tests() {
    cross_status=0
    for dir in $cross_builds; do
        if [ ! -f "$here/$dir/CTestTestfile.cmake" ]; then
            say "no $dir/: its file checks are not run with Debian 13's binutils"
            continue
        fi
        say "the file checks of $dir/ with Debian 13's binutils"
        { ctest --test-dir "$here/$dir" --show-only=json-v1 -L "$file_label" |
            python3 scripts/ctest-file.py "$root/cross-files/$dir"; } &&
            in_root "ctest --test-dir /cross-files/$dir --no-tests=error --output-on-failure -j $jobs" ||
            cross_status=1
    done
    return "$cross_status"
}

say() {
    echo "debian13.sh: $*"
}

die() {
    echo "debian13.sh: $*" >&2
    exit 1
}

in_root() {  # COMMAND
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
        HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive sh -c "$1"
}

# The mirror of Debian's main archive in the machine's apt configuration:
# the first source that is not the security archive, which carries no
# release of its own.
debian_mirror() {
    apt-get indextargets --format '$(REPO_URI) $(SUITE)' 2>/dev/null |
        awk '$1 !~ /security/ && $2 !~ /security/ { print $1; exit }'
}

cache_key() {
    printf '%s\n' "$suite" $packages | sha256sum | cut -c1-16
}

# Every mount point at or below the root, deepest first.
mounts_in_root() {
    awk -v r="$root" '$2 == r || index($2, r "/") == 1 { print $2 }' /proc/self/mounts |
        sort -r
}

unmount_root() {
    for m in $(mounts_in_root); do
        umount "$m" 2>/dev/null || umount -l "$m" || true
    done
    if [ -n "$(mounts_in_root)" ]; then
        echo "debian13.sh: still mounted in $root:" $(mounts_in_root) >&2
        return 1
    fi
}

# Removing a root with the machine's /dev still bound into it would remove
# the machine's device nodes: never remove a root that has mounts left.
remove_root() {
    [ -e "$root" ] || return 0
    unmount_root || die "refusing to remove $root while something is mounted in it"
    rm -rf --one-file-system "$root"
}

mount_system() {
    mount -t proc proc "$root/proc"
    for d in dev sys; do
        mount --rbind "/$d" "$root/$d"
        mount --make-rslave "$root/$d"
    done
}

make_root() {
    mirror=$(debian_mirror)
    [ -n "$mirror" ] || die "no Debian mirror in the machine's apt configuration (apt-get indextargets)"
    command -v debootstrap >/dev/null || die "debootstrap is missing: run scripts/install-deps.sh"
    say "debootstrap $suite from $mirror"
    debootstrap --variant=minbase "$suite" "$root" "$mirror"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    mount_system
    in_root "apt-get update && apt-get install -y --no-install-recommends $(echo $packages) && apt-get clean"
    unmount_root
}

prepare() {
    mkdir -p "$work"
    remove_root
    tarball=$work/root-$(cache_key).tar
    mkdir -p "$root"
    if [ -f "$tarball" ]; then
        say "unpacking the root from $tarball"
        tar -xf "$tarball" -C "$root" --numeric-owner
    else
        make_root
        rm -f "$work"/root-*.tar
        tar -cf "$tarball.part" -C "$root" --numeric-owner --one-file-system . &&
            mv "$tarball.part" "$tarball"
    fi
    touch "$root/.holdlerp-ready"
}

describe_root() {
    in_root '. /etc/os-release && echo "$PRETTY_NAME;" \
        "Pd $(sed -n "s/^#define PD_\(MAJOR\|MINOR\|BUGFIX\)_VERSION //p" /usr/include/pd/m_pd.h | paste -sd.);" \
        "$(g++ --version | head -n1); $(cmake --version | head -n1); $(objdump --version | head -n1)"'
}

run_in_root() {
    [ -f "$root/.holdlerp-ready" ] || die "no finished root in $root: run '$0 prepare' first"
    mount_system
    mkdir -p "$root/src"
    mount --bind "$here" "$root/src"
    mount -o remount,bind,ro "$root/src"
    mkdir -p "$root$here"
    mount --bind "$here" "$root$here"
    mount -o remount,bind,ro "$root$here"
    say "$(describe_root)"
    rm -rf "$root/build" "$root/build-machine-files" "$root/cross-files"
    # The macOS files, made on the machine (Zig is not in the root), are
    # checked with this release's LLVM tools (llvm) too.
    macos=
    if [ -f "$here/build-macos/cyclerp~.d_fat" ]; then
        macos=-DHOLDLERP_MACOS_DIR=/src/build-macos
    fi
    in_root "cmake -S /src -B /build -DCMAKE_BUILD_TYPE=Release -DHOLDLERP_UNIT_TESTS=OFF $macos &&
             cmake --build /build -j $jobs"
    root_tests
}

# One run at a time: the root, its mounts and /build are shared, and the
# exit trap unmounts everything in the root, so a second run would tear
# down the first one's mounts. The lock is taken before the trap is set,
# and a bad argument is rejected before either.
take_lock() {
    lock=$work/lock
    mkdir -p "$work"
    exec 9>"$lock"
    if ! flock -n 9; then
        say "another debian13.sh run holds $lock: waiting for it to finish"
        flock 9
    fi
}

case ${1:-all} in
prepare | test | all) ;;
*) sed -n '15,17p' "$0" >&2; exit 2 ;;
esac
[ "$(id -u)" -eq 0 ] || die "needs root (debootstrap, chroot and mounts)"
command -v flock >/dev/null || die "flock is missing: run scripts/install-deps.sh"
take_lock
trap 'unmount_root' EXIT
trap 'exit 130' INT TERM
case ${1:-all} in
prepare) prepare ;;
test) run_in_root ;;
all) prepare && run_in_root ;;
esac
