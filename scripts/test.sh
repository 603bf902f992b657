#!/bin/sh
# Configures, builds and runs every test of every target: the native build
# in build/, the 32-bit Windows build in build-win32/ (tests under Wine).
set -eu
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
ctest --test-dir build --no-tests=error --output-on-failure -j "$jobs"

cmake -S . -B build-win32 -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake --no-warn-unused-cli
cmake --build build-win32 -j "$jobs"
ctest --test-dir build-win32 --no-tests=error --output-on-failure -j "$jobs"
