#!/bin/sh
# Installs what building and testing holdlerp needs on Debian (as root).
# Safe to run again: adding a known architecture and installing installed
# packages change nothing.
set -eu
export DEBIAN_FRONTEND=noninteractive
# The 32-bit Windows tests run under Wine, whose 32-bit loader is an i386
# package; the 64-bit ARM tests run under qemu-user. The real Pd for
# Windows they run in is built from Debian's puredata source package
# (dpkg-dev unpacks it; autoconf, automake and libtool prepare it).
# debootstrap makes the Debian 13 root that the native build is tested
# in as well (debian13.sh).
dpkg --add-architecture i386
apt-get update
apt-get install -y --no-install-recommends \
  make cmake g++ pkg-config binutils python3 util-linux \
  clang libclang-rt-dev clang-format \
  googletest libgtest-dev libbenchmark-dev \
  puredata-dev puredata-core \
  gcc-mingw-w64-i686 g++-mingw-w64-i686 binutils-mingw-w64-i686 \
  gcc-mingw-w64-x86-64 g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 \
  wine wine32:i386 wine64 \
  gcc-aarch64-linux-gnu g++-aarch64-linux-gnu binutils-aarch64-linux-gnu \
  gcc-arm-linux-gnueabihf g++-arm-linux-gnueabihf binutils-arm-linux-gnueabihf \
  qemu-user \
  gnuplot-nox fonts-dejavu-core \
  dpkg-dev debian-archive-keyring xz-utils autoconf automake libtool \
  debootstrap
