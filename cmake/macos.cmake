# The part of the macOS toolchain files that is the same for both slices:
# the including file sets CMAKE_SYSTEM_PROCESSOR, HOLDLERP_MACOS_ARCH (the
# linker's -arch), HOLDLERP_MACOS_TARGET (Zig's target), HOLDLERP_MACOS_MIN
# (the oldest macOS the slice loads on) and HOLDLERP_MACOS_SIGN.
#
# Zig 0.11.0 compiles, with the macOS headers it carries (11 to 13 only, so
# the slice's minimum is set at link time); Debian's ld64.lld-14 links,
# because Zig's own linker exports every external symbol and its whole
# compiler runtime. scripts/install-deps.sh installs Zig into
# HOLDLERP_ZIG_DIR. The files are bundles whose host calls are looked up
# in the host application when it loads them (-undefined dynamic_lookup),
# as Pd's own macOS externals are linked; the one export is the setup
# routine, and libSystem (Zig's stub of it) the one library.
set(CMAKE_SYSTEM_NAME Darwin)
set(HOLDLERP_ZIG_DIR /opt/holdlerp/zig-0.11.0 CACHE PATH "Where install-deps.sh put Zig 0.11.0")
find_program(HOLDLERP_ZIG zig PATHS ${HOLDLERP_ZIG_DIR} NO_DEFAULT_PATH REQUIRED)
# Debian 12's lld-14, or Debian 13's lld-19.
find_program(HOLDLERP_LD64 NAMES ld64.lld-14 ld64.lld-19 REQUIRED)
set(CMAKE_C_COMPILER ${HOLDLERP_ZIG} cc -target ${HOLDLERP_MACOS_TARGET})
set(CMAKE_CXX_COMPILER ${HOLDLERP_ZIG} c++ -target ${HOLDLERP_MACOS_TARGET})
# Nothing built here runs here: the compiler checks stop at object files,
# and the test programs are the native build's, which loads the slices.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# CMake's compiler check passes -v -Wl,-v, which zig refuses, and would
# read the pointer size from it: both slices are 64-bit.
set(CMAKE_SIZEOF_VOID_P 8)
set(HOLDLERP_TESTS OFF CACHE BOOL "Build the tests")
set(HOLDLERP_BENCHMARKS OFF CACHE BOOL "Build the benchmarks")
set(HOLDLERP_LIBSYSTEM ${HOLDLERP_ZIG_DIR}/lib/libc/darwin/libSystem.11.tbd)

# The link rule, which CMake's Darwin platform files would set after this
# file: read after them.
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/macos-link.cmake)

set(CMAKE_FIND_ROOT_PATH ${HOLDLERP_ZIG_DIR}/lib/libc)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# m_pd.h is the same text for every target and is packaged on the build
# machine (puredata-dev).
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
