# CPack: `cpack -G DEB` in the build directory makes vesk_<version>_<arch>.deb with the tool
# and the library, as laid out by the install rules under /usr.
set(VESK_MAINTAINER "The vesk developers <vesk@example.org>")

# Debian wants a dated changelog in the package; its date is the release's, fixed per
# version so that rebuilding the same version gives the same package.
set(VESK_CHANGELOG_DATE "Wed, 16 Dec 2026 00:00:00 +0000")
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9nkf ${PROJECT_BINARY_DIR}/packaging/changelog
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(vesk_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME vesk)
set(CPACK_PACKAGE_VENDOR "The vesk developers")
set(CPACK_PACKAGE_CONTACT ${VESK_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "versioned working files for coding agents")
set(CPACK_PACKAGE_DESCRIPTION
    "vesk keeps each coding agent's working files (live-context notes, memory
file, log) in a data home, versions them in one git worktree and branch per
agent, and, only when the user has enabled it, mirrors each agent branch to a
remote. The package holds the vesk tool and the static C++20 library libvesk
with its headers, CMake and pkg-config files.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION vcs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VESK_MAINTAINER})
# git is the one program vesk runs; the C and C++ runtimes come from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_DEPENDS git)
find_program(VESK_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VESK_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
