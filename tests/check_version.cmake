# The version of CMakeLists.txt's project() is the library's one version
# number; the documents that name it must name that one:
#   cmake -DVERSION=<x.y.z> -DSOURCE=<source tree> -P check_version.cmake
# CHANGELOG.md's newest release (its first "## [x.y.z]" heading, any
# "Unreleased" section aside), and in README.md the deken archive's name
# and every "version x.y.z".
file(READ ${SOURCE}/CHANGELOG.md changelog)
string(REGEX MATCHALL "\n## \\[[0-9]+\\.[0-9]+\\.[0-9]+\\]" releases "\n${changelog}")
if(NOT releases)
  message(FATAL_ERROR "CHANGELOG.md names no release")
endif()
list(GET releases 0 newest)
string(REGEX REPLACE "\n## \\[(.*)\\]" "\\1" newest "${newest}")
if(NOT newest STREQUAL VERSION)
  message(FATAL_ERROR "CHANGELOG.md's newest release is ${newest}, the project's version ${VERSION}")
endif()

# Every match of `pattern` in README.md must read `expected`.
function(every_mention pattern expected)
  string(REGEX MATCHALL "${pattern}" named "${readme}")
  foreach(name IN LISTS named)
    if(NOT name STREQUAL expected)
      message(FATAL_ERROR "README.md says ${name}, the project's version is ${VERSION}")
    endif()
  endforeach()
endfunction()

file(READ ${SOURCE}/README.md readme)
string(FIND "${readme}" "holdlerp[v${VERSION}]" at)
if(at EQUAL -1)
  message(FATAL_ERROR "README.md does not name the archive holdlerp[v${VERSION}](...).dek")
endif()
every_mention("holdlerp\\[v[^]]*\\]" "holdlerp[v${VERSION}]")
every_mention("version [0-9]+\\.[0-9]+\\.[0-9]+" "version ${VERSION}")
