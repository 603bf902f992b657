# Packs the library for Pd's package manager (deken), in script mode:
#   cmake -DMANIFEST=<build>/holdlerp-files-<config>.cmake -DOUT_DIR=<dir> -P deken.cmake
# Writes into OUT_DIR
#   holdlerp[v<version>](<platform>)...dek   a zip of the one folder holdlerp/
#   ....dek.txt                              one line per object: name, tab, description
#   ....dek.sha256                           the archive's SHA-256, in hex
# and removes the archives of earlier runs there, whose platforms may differ.

include(${MANIFEST})
include(${CMAKE_CURRENT_LIST_DIR}/extra_plugins.cmake)

foreach(file IN LISTS HOLDLERP_PLUGIN_FILES)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "plug-in file ${file} is missing: build it first")
  endif()
endforeach()
holdlerp_extra_plugins(extra_files extra_archs)

set(archs ${HOLDLERP_PLUGIN_ARCH} ${extra_archs})
list(REMOVE_DUPLICATES archs)
list(SORT archs)
set(name "holdlerp[v${HOLDLERP_VERSION}]")
foreach(arch IN LISTS archs)
  string(APPEND name "(${arch})")
endforeach()

set(stage ${OUT_DIR}/stage)
file(REMOVE_RECURSE ${stage})
file(COPY ${HOLDLERP_PLUGIN_FILES} ${extra_files} ${HOLDLERP_DOC_FILES}
     DESTINATION ${stage}/holdlerp)
file(GLOB earlier ${OUT_DIR}/*.dek ${OUT_DIR}/*.dek.txt ${OUT_DIR}/*.dek.sha256)
if(earlier)
  file(REMOVE ${earlier})
endif()

# Members listed in order with a fixed time, so that the same files give
# the same listing on every run.
file(GLOB members RELATIVE ${stage} ${stage}/holdlerp/*)
list(SORT members)
set(dek ${OUT_DIR}/${name}.dek)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E tar cf ${dek} --format=zip "--mtime=2000-01-01 00:00:00 UTC" ${members}
  WORKING_DIRECTORY ${stage}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "could not write ${dek}")
endif()

# The text of the first "DESCRIPTION ..." comment of a patch, unescaped.
function(patch_description patch out_var)
  set(text "")
  file(STRINGS ${patch} lines REGEX "^#X text -?[0-9]+ -?[0-9]+ DESCRIPTION ")
  if(lines)
    list(GET lines 0 line)
    string(REGEX REPLACE "^#X text -?[0-9]+ -?[0-9]+ DESCRIPTION " "" text "${line}")
    string(REGEX REPLACE "(, f [0-9]+)?;$" "" text "${text}")
  endif()
  string(REPLACE " \\," "," text "${text}")
  string(REPLACE "\\$" "$" text "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# The objects of the package are those with a help patch.
file(GLOB helps ${stage}/holdlerp/*-help.pd)
list(SORT helps)
set(objects "")
foreach(help IN LISTS helps)
  get_filename_component(file ${help} NAME)
  string(REGEX REPLACE "-help\\.pd$" "" object "${file}")
  patch_description(${help} description)
  if(description STREQUAL "")
    patch_description(${stage}/holdlerp/holdlerp-meta.pd description)
  endif()
  string(APPEND objects "${object}\t${description}\n")
endforeach()
file(WRITE ${dek}.txt "${objects}")

file(SHA256 ${dek} hash)
file(WRITE ${dek}.sha256 "${hash}\n")
message(STATUS "deken package: ${dek}")
