#!/bin/sh
# Builds the plug-ins if needed, then renders the demo in the real Pd host,
# off-line: demo/holdlerp-demo.wav (the oscillator sweeping through hold
# fractions 0 to 1, then the reader scrubbing its table) and
# demo/holdlerp-demo.png (one oscillator period and one reader ramp for
# h = 0, 0.5 and 1), copied to docs/demo.png for the README.
#
# usage: scripts/demo.sh [--build-dir DIR] [--out DIR] [--no-build]
#   --out DIR    write there instead of demo/, and leave docs/demo.png alone
#   --no-build   use the plug-in files already in the build folder
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
out=$root/demo
update_docs=yes
build_first=yes
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) build=$(cd "$2" && pwd); shift 2 ;;
    --out) mkdir -p "$2"; out=$(cd "$2" && pwd); update_docs=no; shift 2 ;;
    --no-build) build_first=no; shift ;;
    *) sed -n '9,11p' "$0" >&2; exit 2 ;;
  esac
done
pd=${HOLDLERP_PD:-/usr/lib/puredata/bin/pd}

if [ $build_first = yes ]; then
  [ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release
  cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target cyclerp_tilde seeklerp_tilde
fi

# The patch writes its files beside itself, so a copy of it runs in $out.
mkdir -p "$out"
cp "$root/scripts/demo.pd" "$out/holdlerp-demo.pd"
rm -f "$out/holdlerp-demo.wav" "$out/holdlerp-demo.png"
cd "$out"
# Batch mode runs as fast as it can and stops only at the patch's own quit;
# the timeout bounds a patch that never gets there.
status=0
timeout 60 "$pd" -nogui -noaudio -batch -stderr -noprefs -nostdpath -r 44100 \
  -path "$build" -open holdlerp-demo.pd -send "holdlerp-demo-render bang" \
  >pd.log 2>&1 || status=$?
cat pd.log
if [ $status -ne 0 ] || grep -qiE "error|couldn't|can't|no such|bad |no method|warning" pd.log; then
  echo "demo: the host run failed (status $status), see $out/pd.log" >&2
  exit 1
fi

# The patch's sound array (352768 samples, 5512 blocks: 8 s at 44100 Hz
# less half a block) at 16 bits, and a 44-byte header: any other size means
# the host did not write the whole sound.
size=$(wc -c <holdlerp-demo.wav 2>/dev/null || echo 0)
if [ "$size" -ne 705580 ]; then
  echo "demo: holdlerp-demo.wav is $size bytes, not 705580" >&2
  exit 1
fi

paste osc-h0.txt osc-h05.txt osc-h1.txt >osc.dat
paste rd-index.txt rd-h0.txt rd-h05.txt rd-h1.txt >reader.dat
gnuplot "$root/scripts/demo.gp"

if [ $update_docs = yes ]; then
  mkdir -p "$root/docs"
  cp holdlerp-demo.png "$root/docs/demo.png"
fi
echo "demo: wrote $out/holdlerp-demo.wav and $out/holdlerp-demo.png"
