#!/bin/sh
# Builds the fuzz target with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/, replays the kept regression
# inputs and the seeds, then fuzzes for FUZZ_SECONDS (default 60) from the
# seeds and whatever earlier runs left in build-fuzz/corpus/. Any finding
# fails the run; the input is left in build-fuzz/findings/.
set -eu
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Release \
  -DHOLDLERP_FUZZ=ON -DHOLDLERP_TESTS=OFF -DHOLDLERP_BENCHMARKS=OFF
cmake --build build-fuzz -j "$jobs"
ctest --test-dir build-fuzz --no-tests=error --output-on-failure
mkdir -p build-fuzz/corpus build-fuzz/findings
log=build-fuzz/fuzz.log
echo "fuzzing for $seconds s, log in $log"
if ! build-fuzz/holdlerp_fuzz -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix=build-fuzz/findings/ build-fuzz/corpus fuzz/corpus fuzz/regressions \
    >"$log" 2>&1; then
  tail -n 60 "$log"
  echo "fuzzing found a fault: the input is in build-fuzz/findings/;" \
       "keep it in fuzz/regressions/ once fixed"
  exit 1
fi
grep -E '^(Done|stat::)' "$log"
