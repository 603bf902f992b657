# The x86-64 slice of the macOS files (Intel Macs), from macOS 10.13 on:
#   cmake -S . -B build-macos-x86_64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-x86_64-apple-macos.cmake
# The universal files combine it with the arm64 slice (scripts/test.sh).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(HOLDLERP_MACOS_ARCH x86_64)
set(HOLDLERP_MACOS_TARGET x86_64-macos.11.0)
set(HOLDLERP_MACOS_MIN 10.13)
set(HOLDLERP_MACOS_SIGN "")
include(${CMAKE_CURRENT_LIST_DIR}/macos.cmake)
