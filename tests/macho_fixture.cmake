# In each macOS slice's build: the fixture the native build's Mach-O check
# must reject (tests/CMakeLists.txt), tests/linkage_fixture.cpp linked as a
# macOS plug-in file must not be: every symbol exported, the C++ runtime
# (libc++, a stub of it) loaded and its operator new imported, the x86_64
# slice needing macOS 11 and the arm64 slice left unsigned.
# cmake/universal.cmake puts the two slices into macho_fixture.fat.
add_library(macho_fixture_objects OBJECT ${CMAKE_CURRENT_LIST_DIR}/linkage_fixture.cpp)
set_target_properties(macho_fixture_objects PROPERTIES POSITION_INDEPENDENT_CODE ON)
set(fixture ${CMAKE_BINARY_DIR}/macho_fixture.${HOLDLERP_MACOS_ARCH})
add_custom_command(OUTPUT ${fixture}
  COMMAND ${HOLDLERP_LD64} -arch ${HOLDLERP_MACOS_ARCH} -platform_version macos 11.0 11.0
          -bundle -undefined dynamic_lookup -no_adhoc_codesign -o ${fixture}
          $<TARGET_OBJECTS:macho_fixture_objects> ${HOLDLERP_LIBSYSTEM}
          ${CMAKE_CURRENT_LIST_DIR}/macho_fixture_libcxx.tbd
  DEPENDS macho_fixture_objects $<TARGET_OBJECTS:macho_fixture_objects>
          ${CMAKE_CURRENT_LIST_DIR}/macho_fixture_libcxx.tbd
  COMMAND_EXPAND_LISTS
  COMMENT "Linking the Mach-O check's fixture")
add_custom_target(macho_fixture ALL DEPENDS ${fixture})

# A plug-in file made only of the host's variadic calls, linked as the
# plug-ins are (tests/macho_variadic_fixture.cpp): the test host's entries
# for Apple's arm64 convention are proven on it (macos_variadic_test.cpp).
add_library(variadic_tilde MODULE ${CMAKE_CURRENT_LIST_DIR}/macho_variadic_fixture.cpp)
holdlerp_plugin_compile_settings(variadic_tilde "")
set_target_properties(variadic_tilde PROPERTIES
  OUTPUT_NAME "variadic_fixture" PREFIX "" SUFFIX "${HOLDLERP_SUFFIX}" LINKER_LANGUAGE C)
