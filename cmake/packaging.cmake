# The release package: `cpack` (in the build folder) turns what `cmake --install` installs into
# tamrix-linux-x86_64-v<version>.tar.gz, the file the self-updater downloads, checks and unpacks
# beside the running version, with its SHA-256 beside it. `cpack -D CPACK_PACKAGE_VERSION=<x>`
# makes the same program as a package of version <x>: the package's version stamp is what the
# installed program reports, so the stamp and the file name come from one value.

# The build number a release carries beside its version (the release catalog compares both).
set(TAMRIX_BUILD_NUMBER 30 CACHE STRING "Build number of this release")

set(CPACK_GENERATOR TGZ)
set(CPACK_PACKAGE_NAME tamrix)
set(CPACK_PACKAGE_VENDOR Tamrix)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tamrix desktop messenger")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CHECKSUM SHA256)
# One folder at the top of the archive, named like the archive; the updater takes it whole.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_TAMRIX_BUILD_NUMBER ${TAMRIX_BUILD_NUMBER})
# Read by cpack itself, so that a version given on its command line names the file and the stamp.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/packaging_project.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/packaging_stamp.cmake)
include(CPack)
