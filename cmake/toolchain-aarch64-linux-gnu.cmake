# 64-bit ARM Linux with Debian's cross compilers (gcc-aarch64-linux-gnu,
# g++-aarch64-linux-gnu); the tests run under qemu-user (qemu-user):
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(HOLDLERP_CROSS_PREFIX aarch64-linux-gnu)
find_program(CMAKE_C_COMPILER NAMES ${HOLDLERP_CROSS_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${HOLDLERP_CROSS_PREFIX}-g++ REQUIRED)

# The target's C runtime and loader, for linking and for qemu-user to load
# the test programs with (its -L prefix).
set(CMAKE_FIND_ROOT_PATH /usr/${HOLDLERP_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# m_pd.h is the same text for every target and is packaged on the build
# machine (puredata-dev).
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
