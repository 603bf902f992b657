# The library as one folder, holdlerp/, the form in which the host finds
# externals and its package manager (deken) installs them: every plug-in
# file, its help patch (the host's Help looks for <class>-help.pd beside the
# plug-in file) and the multichannel example the help opens from its own
# folder, the meta patch, README, CHANGELOG and LICENSE.
#
#   cmake --install build            the folder, into the install prefix
#   cmake --build build -t deken     the folder as a deken archive in build/deken/

# Without a prefix of the user's own the folder goes into the per-user
# externals folder, which Pd on Linux searches for [declare -path holdlerp].
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT AND CMAKE_SYSTEM_NAME STREQUAL "Linux"
   AND DEFINED ENV{HOME})
  set(CMAKE_INSTALL_PREFIX "$ENV{HOME}/.local/lib/pd/extra" CACHE PATH
      "Install prefix: the library goes into its holdlerp/ folder" FORCE)
endif()

set(HOLDLERP_EXTRA_PLUGIN_DIRS "" CACHE STRING
    "Build folders of other platforms (e.g. build-win32) whose plug-in files are installed and packed too")

get_property(holdlerp_targets GLOBAL PROPERTY HOLDLERP_PLUGIN_TARGETS)
get_property(holdlerp_classes GLOBAL PROPERTY HOLDLERP_CLASSES)

set(holdlerp_docs)
foreach(class IN LISTS holdlerp_classes)
  list(APPEND holdlerp_docs ${CMAKE_SOURCE_DIR}/${class}-help.pd
                            ${CMAKE_SOURCE_DIR}/${class}-multichannel.pd)
endforeach()
# The meta patch carries the project's version.
configure_file(${CMAKE_SOURCE_DIR}/holdlerp-meta.pd.in ${CMAKE_BINARY_DIR}/holdlerp-meta.pd @ONLY)
list(APPEND holdlerp_docs
  ${CMAKE_BINARY_DIR}/holdlerp-meta.pd ${CMAKE_SOURCE_DIR}/README.md
  ${CMAKE_SOURCE_DIR}/CHANGELOG.md ${CMAKE_SOURCE_DIR}/LICENSE)

# deken's names for the platforms of this build's plug-in files:
# <system>-<cpu>-<bits of the host's float>, the Pd64 files being -64.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(holdlerp_os Linux)
elseif(WIN32)
  set(holdlerp_os Windows)
elseif(APPLE)
  set(holdlerp_os Darwin)
else()
  set(holdlerp_os ${CMAKE_SYSTEM_NAME})
endif()
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" holdlerp_cpu)
if(holdlerp_cpu MATCHES "^(x86_64|amd64|x64)$")
  set(holdlerp_cpu amd64)
elseif(holdlerp_cpu MATCHES "^(i[3-6]86|x86)$")
  set(holdlerp_cpu i386)
elseif(holdlerp_cpu MATCHES "^(aarch64|arm64)$")
  set(holdlerp_cpu arm64)
elseif(holdlerp_cpu MATCHES "^arm")
  # Built for ARMv6 (cmake/toolchain-arm-linux-gnueabihf.cmake); deken
  # offers armv6 packages on ARMv7 machines too.
  set(holdlerp_cpu armv6)
endif()
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND holdlerp_cpu STREQUAL "amd64")
  set(holdlerp_cpu i386)
endif()
set(HOLDLERP_DEKEN_ARCH ${holdlerp_os}-${holdlerp_cpu}-32)
if(HOLDLERP_PD64)
  list(APPEND HOLDLERP_DEKEN_ARCH ${holdlerp_os}-${holdlerp_cpu}-64)
endif()

set(holdlerp_plugin_files)
foreach(target IN LISTS holdlerp_targets)
  list(APPEND holdlerp_plugin_files "$<TARGET_FILE:${target}>")
endforeach()

# What install and deken read at their own time: the plug-in file names are
# only known per configuration, and the extra folders are searched then.
set(holdlerp_manifest ${CMAKE_BINARY_DIR}/holdlerp-files-$<CONFIG>.cmake)
file(GENERATE OUTPUT ${holdlerp_manifest} CONTENT
"set(HOLDLERP_VERSION \"${holdlerp_VERSION}\")
set(HOLDLERP_CLASSES \"${holdlerp_classes}\")
set(HOLDLERP_PLUGIN_FILES \"${holdlerp_plugin_files}\")
set(HOLDLERP_PLUGIN_ARCH \"${HOLDLERP_DEKEN_ARCH}\")
set(HOLDLERP_DOC_FILES \"${holdlerp_docs}\")
set(HOLDLERP_EXTRA_PLUGIN_DIRS \"${HOLDLERP_EXTRA_PLUGIN_DIRS}\")
")

install(TARGETS ${holdlerp_targets} LIBRARY DESTINATION holdlerp RUNTIME DESTINATION holdlerp)
install(FILES ${holdlerp_docs} DESTINATION holdlerp)
install(CODE "
  include(\"${holdlerp_manifest}\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/extra_plugins.cmake\")
  holdlerp_extra_plugins(extra_files extra_archs)
  if(extra_files)
    file(INSTALL \${extra_files} DESTINATION \"\${CMAKE_INSTALL_PREFIX}/holdlerp\")
  endif()
")

add_custom_target(deken
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${holdlerp_manifest} -DOUT_DIR=${CMAKE_BINARY_DIR}/deken
          -P ${CMAKE_CURRENT_LIST_DIR}/deken.cmake
  COMMENT "Packing the deken archive into ${CMAKE_BINARY_DIR}/deken"
  VERBATIM)
add_dependencies(deken ${holdlerp_targets})
