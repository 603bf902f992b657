# The part of the mingw-w64 toolchain files that is the same for every
# Windows processor: the including file sets CMAKE_SYSTEM_PROCESSOR and
# HOLDLERP_MINGW_PREFIX (the cross tools' name prefix) first.
set(CMAKE_SYSTEM_NAME Windows)

# The posix thread model, whatever the alternatives point at: GoogleTest
# needs std::mutex, which the win32 model of GCC 12 lacks. The plug-ins use
# no threads, and the statically linked tests carry winpthreads inside.
find_program(CMAKE_C_COMPILER NAMES ${HOLDLERP_MINGW_PREFIX}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${HOLDLERP_MINGW_PREFIX}-g++-posix REQUIRED)
set(CMAKE_RC_COMPILER ${HOLDLERP_MINGW_PREFIX}-windres)
set(CMAKE_DLLTOOL ${HOLDLERP_MINGW_PREFIX}-dlltool)

# Libraries and packages come from the cross sysroot only; headers may also
# come from the build machine, because m_pd.h is the same text for every
# target and is packaged there (puredata-dev).
set(CMAKE_FIND_ROOT_PATH /usr/${HOLDLERP_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
