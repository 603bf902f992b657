# How the macOS plug-in files link (cmake/macos.cmake): ld64.lld-14 instead
# of the compiler driver. The second version is the SDK's, that of the
# headers compiled against; the pattern is quoted for the shell.
set(CMAKE_C_CREATE_SHARED_MODULE
    "${HOLDLERP_LD64} -arch ${HOLDLERP_MACOS_ARCH} -platform_version macos ${HOLDLERP_MACOS_MIN} 11.0 -bundle -undefined dynamic_lookup -dead_strip -exported_symbol '_*_tilde_setup' ${HOLDLERP_MACOS_SIGN} -o <TARGET> <OBJECTS> ${HOLDLERP_LIBSYSTEM}")
