# Makes the universal macOS files from the two slices' builds, in script mode:
#   cmake -DX86_64_DIR=<build> -DARM64_DIR=<build> -DOUT_DIR=<dir> -P universal.cmake
# <class>.d_fat for Pd and <class>.darwin-fat-64.so for Pd64, each holding
# the x86-64 and the arm64 slice. llvm-lipo copies each slice whole, so the
# arm64 slice's signature, which covers that slice only, stays valid.
# The tests' copies that force one kernel variant (kernel-<variant>/) are
# joined the same way, from the slices that have the variant (AVX2: x86-64
# only), and so are the fixtures of the checks (tests/macho_fixture.cmake).
find_program(LIPO NAMES llvm-lipo-14 llvm-lipo-19 llvm-lipo REQUIRED)
foreach(dir X86_64_DIR ARM64_DIR OUT_DIR)
  get_filename_component(${dir} "${${dir}}" ABSOLUTE)
endforeach()

function(make_universal output)
  set(inputs)
  foreach(input IN LISTS ARGN)
    if(EXISTS ${input})
      list(APPEND inputs ${input})
    endif()
  endforeach()
  if(NOT inputs)
    return()
  endif()
  get_filename_component(dir ${output} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  execute_process(COMMAND ${LIPO} -create ${inputs} -output ${output} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "llvm-lipo could not make ${output}")
  endif()
endfunction()

set(kinds ".d_amd64|.d_arm64|.d_fat" ".darwin-amd64-64.so|.darwin-arm64-64.so|.darwin-fat-64.so")
file(GLOB slices RELATIVE ${X86_64_DIR} ${X86_64_DIR}/*~.d_amd64)
if(NOT slices)
  message(FATAL_ERROR "no x86-64 slices in ${X86_64_DIR}")
endif()
file(GLOB variants RELATIVE ${X86_64_DIR} ${X86_64_DIR}/kernel-*)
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
    make_universal(${OUT_DIR}/${class}${fat}
                   ${X86_64_DIR}/${class}${x86_64} ${ARM64_DIR}/${class}${arm64})
    foreach(variant IN LISTS variants)
      make_universal(${OUT_DIR}/${variant}/${class}${fat}
                     ${X86_64_DIR}/${variant}/${class}${x86_64} ${ARM64_DIR}/${variant}/${class}${arm64})
    endforeach()
  endforeach()
endforeach()
foreach(fixture macho_fixture macho_fused_fixture)
  make_universal(${OUT_DIR}/${fixture}.fat
                 ${X86_64_DIR}/${fixture}.x86_64 ${ARM64_DIR}/${fixture}.arm64)
endforeach()
make_universal(${OUT_DIR}/variadic_fixture.d_fat
               ${X86_64_DIR}/variadic_fixture.d_amd64 ${ARM64_DIR}/variadic_fixture.d_arm64)
