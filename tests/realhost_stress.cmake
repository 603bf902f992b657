# Real-host runs of the built plug-ins in Pd's batch mode: a table resized
# under running objects, in every build's real host (HOLDLERP_REALHOST_ARGS),
# and, natively, thousands of objects switching tables, with the Linux
# host's memory read as it runs. A missing host makes them fail, saying so.
# In a sanitizer build the host preloads the sanitizer runtime
# (HOLDLERP_HOST_PRELOAD), and the long run is shortened, as the sanitized
# plug-ins run several times slower.
# The interpreter by its path, not by its imported target: CMake runs a
# target of a cross build under the build's emulator, and Debian 13's Wine
# refuses to start a Linux program.
# Each run in every host of realhost_precisions (tests/CMakeLists.txt): the
# Pd64 host loads only the -64 files, so there every object of the run is
# one of them.
foreach(entry IN LISTS realhost_precisions)
  holdlerp_unpack_precision(${entry})
  add_test(NAME ${prefix}realhost_resize
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/realhost_resize.py
            ${realhost_args${precision}} --plugins ${CMAKE_BINARY_DIR}
            --patches ${CMAKE_CURRENT_SOURCE_DIR}/host_patches
            --preload "${HOLDLERP_HOST_PRELOAD}")
  set_tests_properties(${prefix}realhost_resize PROPERTIES LABELS realhost)
endforeach()
# The long run reads a Linux host's own memory: not that of an emulator.
if(WIN32 OR CMAKE_CROSSCOMPILING)
  return()
endif()

if(HOLDLERP_SANITIZE)
  set(many_seconds 6)
else()
  set(many_seconds 20)
endif()
# The long run measures the host's memory: keep other work off its core.
foreach(entry IN LISTS realhost_precisions)
  holdlerp_unpack_precision(${entry})
  add_test(NAME ${prefix}realhost_many
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/realhost_many.py
            --pd ${realhost_pd${precision}} --plugins ${CMAKE_BINARY_DIR} --seconds ${many_seconds}
            --preload "${HOLDLERP_HOST_PRELOAD}")
  set_tests_properties(${prefix}realhost_many PROPERTIES LABELS realhost RUN_SERIAL ON TIMEOUT 300)
endforeach()
