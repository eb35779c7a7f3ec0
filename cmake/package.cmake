# CPack: `cpack -G DEB` in the build directory makes two Debian packages from the install
# components: vesk_<version>_<arch>.deb (the tool, its man page and bash completion) and
# libvesk-dev_<version>_<arch>.deb (the static library, headers, CMake and pkg-config files).
set(VESK_MAINTAINER "The vesk developers <vesk@example.org>"
    CACHE STRING "Maintainer of the Debian packages: a name and an address that reaches them")

# The Debian changelog is made from CHANGELOG.md: the section of this version, its items as
# the entry's items. Its date is the release's, fixed per version so that rebuilding the same
# version gives the same package.
set(VESK_CHANGELOG_DATE "Wed, 16 Dec 2026 00:00:00 +0000")
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md VESK_CHANGELOG_LINES)
set(VESK_CHANGELOG_ITEMS "")
set(in_section FALSE)
foreach(line IN LISTS VESK_CHANGELOG_LINES)
  if(line MATCHES "^## ")
    if(line STREQUAL "## ${PROJECT_VERSION}")
      set(in_section TRUE)
    else()
      set(in_section FALSE)
    endif()
  elseif(in_section AND line MATCHES "^- ")
    string(REGEX REPLACE "^- " "  * " line "${line}")
    string(APPEND VESK_CHANGELOG_ITEMS "${line}\n")
  elseif(in_section AND line MATCHES "^  ")
    string(APPEND VESK_CHANGELOG_ITEMS "  ${line}\n")
  elseif(in_section AND NOT line STREQUAL "")
    string(APPEND VESK_CHANGELOG_ITEMS "  * ${line}\n")
  endif()
endforeach()
if(VESK_CHANGELOG_ITEMS STREQUAL "")
  message(FATAL_ERROR "CHANGELOG.md has no section \"## ${PROJECT_VERSION}\"")
endif()
string(REGEX REPLACE "\n$" "" VESK_CHANGELOG_ITEMS "${VESK_CHANGELOG_ITEMS}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9nkf ${PROJECT_BINARY_DIR}/packaging/changelog
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(vesk_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz DESTINATION ${VESK_TOOL_DOCDIR}
        COMPONENT tool)
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz DESTINATION ${VESK_DEV_DOCDIR}
        COMPONENT dev)

set(CPACK_PACKAGE_NAME vesk)
set(CPACK_PACKAGE_VENDOR "The vesk developers")
set(CPACK_PACKAGE_CONTACT ${VESK_MAINTAINER})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tool dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VESK_MAINTAINER})

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME vesk)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION vcs)
# The synopsis line is the project's description; these are the extended descriptions.
set(CPACK_COMPONENT_TOOL_DESCRIPTION "vesk keeps each coding agent's working files (live-context notes, memory
file, log) in a data home, versions them in one git worktree and branch per
agent, and, only when the user has enabled it, mirrors each agent branch to a
remote. This package holds the vesk tool, its man page and bash completion.")
if(NOT VESK_MAN)
  string(REPLACE "its man page and bash completion" "and its bash completion (no man page)"
         CPACK_COMPONENT_TOOL_DESCRIPTION "${CPACK_COMPONENT_TOOL_DESCRIPTION}")
endif()
# git is the one program vesk runs; the C and C++ runtimes come from dpkg-shlibdeps.
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS git)
set(CPACK_DEBIAN_TOOL_PACKAGE_RECOMMENDS bash-completion)
find_program(VESK_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VESK_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_TOOL_PACKAGE_SHLIBDEPS ON)
endif()

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libvesk-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DESCRIPTION "libvesk is the C++20 static library behind the vesk tool: the data home and
sync settings, a git-backed repository with one worktree and branch per
agent, stamped payload commits and opt-in sync with a remote. This package
holds the library, its headers, and its CMake and pkg-config files.")
# The library runs git at run time, as the tool does.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS git)
include(CPack)
