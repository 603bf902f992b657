# 32-bit x86 Windows with Debian's mingw-w64 cross compilers
# (gcc-mingw-w64-i686, g++-mingw-w64-i686, binutils-mingw-w64-i686):
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake
set(CMAKE_SYSTEM_PROCESSOR i686)
set(HOLDLERP_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
