# The arm64 slice of the macOS files (Apple Silicon), from macOS 11, the
# first for it, on; signed ad hoc, the least Apple Silicon loads:
#   cmake -S . -B build-macos-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-arm64-apple-macos.cmake
# The universal files combine it with the x86-64 slice (scripts/test.sh).
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(HOLDLERP_MACOS_ARCH arm64)
set(HOLDLERP_MACOS_TARGET aarch64-macos.11.0)
set(HOLDLERP_MACOS_MIN 11.0)
set(HOLDLERP_MACOS_SIGN -adhoc_codesign)
include(${CMAKE_CURRENT_LIST_DIR}/macos.cmake)
