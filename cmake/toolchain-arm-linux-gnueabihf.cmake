# 32-bit ARM Linux (EABI5, hard-float) with Debian's cross compilers
# (gcc-arm-linux-gnueabihf, g++-arm-linux-gnueabihf); the tests run under
# qemu-user (qemu-arm):
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-arm-linux-gnueabihf.cmake
# Everything is compiled for ARMv6 with VFPv2 in ARM state, so that one file
# runs on the ARM1176 of the Raspberry Pi Zero and 1 as well as on every
# ARMv7 and ARMv8 board in 32-bit mode; the compiler's own default is ARMv7
# Thumb-2 with VFPv3.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(HOLDLERP_CROSS_PREFIX arm-linux-gnueabihf)
find_program(CMAKE_C_COMPILER NAMES ${HOLDLERP_CROSS_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${HOLDLERP_CROSS_PREFIX}-g++ REQUIRED)
set(holdlerp_arm_flags "-march=armv6 -mfpu=vfp -mfloat-abi=hard -marm")
set(CMAKE_C_FLAGS_INIT "${holdlerp_arm_flags}")
set(CMAKE_CXX_FLAGS_INIT "${holdlerp_arm_flags}")
set(CMAKE_ASM_FLAGS_INIT "${holdlerp_arm_flags}")

# Debian's start files (crti.o, crtbeginS.o, ...) and libgcc.a are ARMv7
# Thumb-2 code, and a plug-in's start code runs when the host loads it: the
# plug-ins are linked without both, against the C runtime alone. What
# libgcc would have supplied (integer division: ARMv6 has no divide
# instruction) is found missing by the file checks.
set(HOLDLERP_PLUGIN_LINK_OPTIONS -nostartfiles -nodefaultlibs)
set(HOLDLERP_PLUGIN_LINK_LIBRARIES c)

# The target's C runtime and loader, for linking and for qemu-user to load
# the test programs with (its -L prefix).
set(CMAKE_FIND_ROOT_PATH /usr/${HOLDLERP_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# m_pd.h is the same text for every target and is packaged on the build
# machine (puredata-dev).
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
