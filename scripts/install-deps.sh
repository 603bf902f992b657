#!/bin/sh
# Installs what building and testing holdlerp needs on Debian (as root).
# Safe to run again: apt-get install leaves installed packages alone.
set -eu
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends \
  make cmake g++ pkg-config binutils python3 \
  clang libclang-rt-dev \
  googletest libgtest-dev \
  puredata-dev puredata-core
