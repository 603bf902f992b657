# In each macOS slice's build: the fixtures of the native build's checks of
# the macOS files (tests/CMakeLists.txt), each a bundle of this slice, which
# cmake/universal.cmake joins with the other slice's into one universal file:
#   macho_fixture        tests/linkage_fixture.cpp linked as a plug-in file
#                        must not be: every symbol exported, the C++ runtime
#                        (libc++, a stub of it) loaded and its operator new
#                        imported, the x86_64 slice needing macOS 11 and the
#                        arm64 slice left unsigned (the Mach-O check's);
#   macho_fused_fixture  tests/fused_fixture.cpp compiled with contraction
#                        on (the fused multiply-add check's).
function(holdlerp_macho_fixture name source)
  cmake_parse_arguments(arg "" "" "COMPILE_OPTIONS;LINK_OPTIONS" ${ARGN})
  add_library(${name}_objects OBJECT ${CMAKE_CURRENT_LIST_DIR}/${source})
  set_target_properties(${name}_objects PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_compile_options(${name}_objects PRIVATE ${arg_COMPILE_OPTIONS})
  set(fixture ${CMAKE_BINARY_DIR}/${name}.${HOLDLERP_MACOS_ARCH})
  add_custom_command(OUTPUT ${fixture}
    COMMAND ${HOLDLERP_LD64} -arch ${HOLDLERP_MACOS_ARCH} -bundle -undefined dynamic_lookup
            ${arg_LINK_OPTIONS} -o ${fixture} $<TARGET_OBJECTS:${name}_objects>
            ${HOLDLERP_LIBSYSTEM}
    DEPENDS ${name}_objects $<TARGET_OBJECTS:${name}_objects>
    COMMAND_EXPAND_LISTS
    COMMENT "Linking the fixture ${name}")
  add_custom_target(${name} ALL DEPENDS ${fixture})
endfunction()

holdlerp_macho_fixture(macho_fixture linkage_fixture.cpp
  LINK_OPTIONS -platform_version macos 11.0 11.0 -no_adhoc_codesign
               ${CMAKE_CURRENT_LIST_DIR}/macho_fixture_libcxx.tbd)
set(fused_options -ffp-contract=fast -O2)
if(HOLDLERP_MACOS_ARCH STREQUAL "x86_64")
  list(APPEND fused_options -mfma)
endif()
holdlerp_macho_fixture(macho_fused_fixture fused_fixture.cpp
  COMPILE_OPTIONS ${fused_options}
  LINK_OPTIONS -platform_version macos ${HOLDLERP_MACOS_MIN} 11.0 ${HOLDLERP_MACOS_SIGN})

# A plug-in file made only of the host's variadic calls, linked as the
# plug-ins are (tests/macho_variadic_fixture.cpp): the test host's entries
# for Apple's arm64 convention are proven on it (macos_variadic_test.cpp).
add_library(variadic_tilde MODULE ${CMAKE_CURRENT_LIST_DIR}/macho_variadic_fixture.cpp)
holdlerp_plugin_compile_settings(variadic_tilde "")
set_target_properties(variadic_tilde PROPERTIES
  OUTPUT_NAME "variadic_fixture" PREFIX "" SUFFIX "${HOLDLERP_SUFFIX}" LINKER_LANGUAGE C)
