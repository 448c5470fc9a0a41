# Checks that the newest entry of debian/changelog is of this upstream version: its version less
# any epoch and its Debian revision, which binNMUs, stable updates and backports extend.
# Usage: cmake -DCHANGELOG=FILE -DVERSION=UPSTREAM_VERSION -P ChangelogVersion.cmake
file(STRINGS ${CHANGELOG} head LIMIT_COUNT 1)
if(NOT head MATCHES "^kvarnel \\(([^) ]+)\\) ")
    message(FATAL_ERROR "${CHANGELOG} does not begin with an entry of kvarnel: ${head}")
endif()
set(debian_version ${CMAKE_MATCH_1})
# The source package is 3.0 (quilt), so every version has a Debian revision after its last hyphen.
if(NOT debian_version MATCHES "^([0-9]+:)?(.+)-[^-]+$")
    message(FATAL_ERROR "${CHANGELOG}: ${debian_version} has no Debian revision")
endif()
if(NOT CMAKE_MATCH_2 STREQUAL VERSION)
    message(FATAL_ERROR "${CHANGELOG}: ${debian_version} is not of upstream version ${VERSION}")
endif()
message(STATUS "${debian_version} is of upstream version ${VERSION}")
