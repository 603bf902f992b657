#!/bin/sh
# Builds everything again, plug-ins included, with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/ and runs the whole test suite
# there. Every finding aborts its test, so any finding fails the run. The
# plug-in files keep the release optimisation; the test programs are
# compiled at -O1 (tests/CMakeLists.txt), which keeps every check.
set -eu
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake --preset asan
cmake --build --preset asan -j "$jobs"
export ASAN_OPTIONS="${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-}${UBSAN_OPTIONS:+:}print_stacktrace=1"
ctest --preset asan -j "$jobs"
