# Makes the universal macOS files from the two slices' builds, in script mode:
#   cmake -DX86_64_DIR=<build> -DARM64_DIR=<build> -DOUT_DIR=<dir> -P universal.cmake
# <class>.d_fat for Pd and <class>.darwin-fat-64.so for Pd64, each holding
# the x86-64 and the arm64 slice. llvm-lipo copies each slice whole, so the
# arm64 slice's signature, which covers that slice only, stays valid.
find_program(LIPO NAMES llvm-lipo-14 llvm-lipo REQUIRED)
set(kinds ".d_amd64|.d_arm64|.d_fat" ".darwin-amd64-64.so|.darwin-arm64-64.so|.darwin-fat-64.so")
foreach(dir X86_64_DIR ARM64_DIR OUT_DIR)
  get_filename_component(${dir} "${${dir}}" ABSOLUTE)
endforeach()
file(MAKE_DIRECTORY ${OUT_DIR})
file(GLOB slices RELATIVE ${X86_64_DIR} ${X86_64_DIR}/*~.d_amd64)
foreach(slice IN LISTS slices)
  string(REGEX REPLACE "\\.d_amd64$" "" class "${slice}")
  foreach(kind IN LISTS kinds)
    string(REPLACE "|" ";" suffixes "${kind}")
    list(GET suffixes 0 x86_64)
    list(GET suffixes 1 arm64)
    list(GET suffixes 2 fat)
    foreach(input ${X86_64_DIR}/${class}${x86_64} ${ARM64_DIR}/${class}${arm64})
      if(NOT EXISTS ${input})
        message(FATAL_ERROR "${input} is missing: build both slices first")
      endif()
    endforeach()
    execute_process(
      COMMAND ${LIPO} -create ${X86_64_DIR}/${class}${x86_64} ${ARM64_DIR}/${class}${arm64}
              -output ${OUT_DIR}/${class}${fat}
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "llvm-lipo could not make ${OUT_DIR}/${class}${fat}")
    endif()
  endforeach()
endforeach()
# The Mach-O check's fixture, where the builds made one (tests/macho_fixture.cmake).
if(EXISTS ${X86_64_DIR}/macho_fixture.x86_64 AND EXISTS ${ARM64_DIR}/macho_fixture.arm64)
  execute_process(
    COMMAND ${LIPO} -create ${X86_64_DIR}/macho_fixture.x86_64 ${ARM64_DIR}/macho_fixture.arm64
            -output ${OUT_DIR}/macho_fixture.fat
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "llvm-lipo could not make ${OUT_DIR}/macho_fixture.fat")
  endif()
endif()
if(NOT slices)
  message(FATAL_ERROR "no x86-64 slices in ${X86_64_DIR}")
endif()
