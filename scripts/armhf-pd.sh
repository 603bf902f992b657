#!/bin/sh
# Unpacks Debian 12's 32-bit ARM Pd (puredata-core:armhf, 0.53.1), or
# another release's (SUITE: trixie gives Debian 13's 0.55), and the
# libraries it needs into a folder of its own, for the 32-bit ARM build's
# real-host tests to run under qemu-user:
#   scripts/armhf-pd.sh DIR [SUITE]
# DIR/root is then the target's root (qemu-arm's -L prefix) with the host at
# DIR/root/usr/lib/puredata/bin/pd, and DIR/pd runs it (qemu's default CPU:
# Debian's armhf Pd is ARMv7 code). The packages come from the Debian mirror
# of the machine's own apt configuration through a private apt state in
# DIR/apt; the machine's dpkg architectures and package lists stay as they
# are. A finished DIR is kept while this script and SUITE stay the same.
set -eu
dir=$(mkdir -p "$1" && cd "$1" && pwd)
suite=${2:-bookworm}
root=$dir/root
key=$( (cat "$0"; echo "$suite") | sha256sum | cut -c1-16)

say() {
    echo "armhf-pd.sh: $*"
}

if [ -f "$dir/ready-$key" ] && [ -x "$root/usr/lib/puredata/bin/pd" ]; then
    say "kept: $("$dir/pd" -version 2>&1 | head -n 1)"
    exit 0
fi
rm -rf "$dir/apt" "$root" "$dir"/ready-*

mirror=$(apt-get indextargets --format '$(REPO_URI) $(SUITE)' 2>/dev/null |
    awk '$1 !~ /security/ && $2 !~ /security/ { print $1; exit }')
[ -n "$mirror" ] || { echo "armhf-pd.sh: no Debian mirror in the machine's apt configuration" >&2; exit 1; }
command -v qemu-arm >/dev/null || { echo "armhf-pd.sh: qemu-arm is missing: run scripts/install-deps.sh" >&2; exit 1; }

# apt with every file of its own under DIR/apt, for armhf alone, with an
# empty list of installed packages: the download is the host and the whole
# closure of what it depends on.
apt=$dir/apt
mkdir -p "$apt/lists/partial" "$apt/archives/partial" "$apt/etc/preferences.d" "$root"
: >"$apt/status"
echo "deb [arch=armhf signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $suite main" \
    >"$apt/etc/sources.list"
apt_private() {
    apt-get -q -o Debug::NoLocking=1 -o APT::Architecture=armhf -o APT::Architectures::=armhf \
        -o Dir::Etc::SourceList="$apt/etc/sources.list" -o Dir::Etc::SourceParts=- \
        -o Dir::Etc::Preferences="$apt/etc/preferences" -o Dir::Etc::PreferencesParts="$apt/etc/preferences.d" \
        -o Dir::State::Lists="$apt/lists" -o Dir::State::status="$apt/status" \
        -o Dir::Cache="$apt" -o Dir::Cache::Archives="$apt/archives" \
        -o APT::Install-Recommends=false "$@"
}
say "fetching puredata-core:armhf from $mirror $suite"
apt_private update >"$apt/update.log" 2>&1 || { cat "$apt/update.log"; exit 1; }
apt_private install -y --download-only puredata-core >"$apt/download.log" 2>&1 ||
    { cat "$apt/download.log"; exit 1; }
for deb in "$apt"/archives/*.deb; do
    dpkg-deb -x "$deb" "$root"
done
# The loader and libraries are found through the root's own paths; a
# merged /usr makes /lib the same as /usr/lib there.
for d in lib bin sbin; do
    if [ -d "$root/usr/$d" ] && [ ! -e "$root/$d" ]; then
        ln -s "usr/$d" "$root/$d"
    fi
done

cat >"$dir/pd" <<RUN
#!/bin/sh
# Debian's armhf Pd ($suite) under qemu-user (made by scripts/armhf-pd.sh).
exec qemu-arm -L "$root" "$root/usr/lib/puredata/bin/pd" -nrt "\$@"
RUN
chmod +x "$dir/pd"
say "$(ls "$apt"/archives/*.deb | wc -l) packages; $("$dir/pd" -version 2>&1 | head -n 1)"
touch "$dir/ready-$key"
