#!/bin/sh
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/, replays the kept regression
# inputs and the seeds, then fuzzes for FUZZ_SECONDS (default 60) from the
# seeds and whatever earlier runs left in build-fuzz/corpus/: the normal
# files (holdlerp_fuzz) and the double-precision host's (holdlerp_fuzz64,
# corpus in build-fuzz/corpus64/) side by side, one process each. Any
# finding fails the run; the input is left in build-fuzz/findings/ (or
# findings64/).
set -eu
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs"
ctest --preset fuzz

fuzz() {  # VARIANT: "" or 64
    corpus=build-fuzz/corpus$1
    findings=build-fuzz/findings$1
    log=build-fuzz/fuzz$1.log
    mkdir -p "$corpus" "$findings"
    echo "fuzzing holdlerp_fuzz$1 for $seconds s, log in $log"
    build-fuzz/holdlerp_fuzz$1 -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$findings/" "$corpus" fuzz/corpus fuzz/regressions >"$log" 2>&1
}

fuzz "" &
normal=$!
status64=0
fuzz 64 || status64=$?
status=0
wait "$normal" || status=$?

failed=0
for entry in ":$status" "64:$status64"; do
    variant=${entry%%:*}
    log=build-fuzz/fuzz$variant.log
    if [ "${entry#*:}" -ne 0 ]; then
        tail -n 60 "$log"
        echo "fuzzing holdlerp_fuzz$variant found a fault: the input is in" \
             "build-fuzz/findings$variant/; keep it in fuzz/regressions/ once fixed"
        failed=1
    else
        echo "holdlerp_fuzz$variant:"
        grep -E '^(Done|stat::)' "$log"
    fi
done
exit "$failed"
