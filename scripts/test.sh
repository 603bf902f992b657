#!/bin/sh
# Configures, builds and runs every test of every target, then the whole
# suite again under the sanitizers, then the fuzzer for a bounded time.
set -eu
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
ctest --test-dir build --no-tests=error --output-on-failure -j "$jobs"
scripts/sanitize.sh
scripts/fuzz.sh
