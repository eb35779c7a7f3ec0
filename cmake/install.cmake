# Install rules in two components, which become the two Debian packages: "tool" (the vesk
# executable, its man page and bash completion) and "dev" (libvesk with its public headers
# and the CMake and pkg-config packages); each gets the licence and the changelog.
include(CMakePackageConfigHelpers)

# Debian keeps architecture-dependent files in the multiarch directory (lib/x86_64-linux-gnu);
# GNUInstallDirs picks it only for a /usr prefix, and the package is made with another one.
set(VESK_LIBDIR ${CMAKE_INSTALL_LIBDIR})
if(CMAKE_LIBRARY_ARCHITECTURE AND VESK_LIBDIR STREQUAL "lib" AND NOT WIN32)
  set(VESK_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
endif()
set(VESK_CMAKE_DIR ${VESK_LIBDIR}/cmake/vesk)
# Installed trees are readable by all, whatever the umask of the build.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS vesk_lib EXPORT vesk-targets
        ARCHIVE DESTINATION ${VESK_LIBDIR} COMPONENT dev)
# The library's users need no debug info of ours; the package would be mostly that.
if(CMAKE_STRIP AND NOT WIN32)
  install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${VESK_LIBDIR}/$<TARGET_FILE_NAME:vesk_lib>\")"
          COMPONENT dev)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/vesk ${PROJECT_BINARY_DIR}/include/vesk
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev
        FILES_MATCHING PATTERN "*.h")
install(EXPORT vesk-targets NAMESPACE vesk:: DESTINATION ${VESK_CMAKE_DIR} COMPONENT dev)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/vesk-config.cmake.in
                              ${PROJECT_BINARY_DIR}/vesk-config.cmake
                              INSTALL_DESTINATION ${VESK_CMAKE_DIR})
# Before 1.0 a minor version may break the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vesk-config-version.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vesk-config.cmake ${PROJECT_BINARY_DIR}/vesk-config-version.cmake
        DESTINATION ${VESK_CMAKE_DIR} COMPONENT dev)

# vesk.pc names the prefix it is installed under (cmake --install --prefix, /usr for the
# Debian package), written when it is installed, so that its flags are plain absolute paths.
# The configure step fills in all but the prefix.
set(VESK_PC_PREFIX "@VESK_PC_PREFIX@")
configure_file(${PROJECT_SOURCE_DIR}/cmake/vesk.pc.in ${PROJECT_BINARY_DIR}/vesk.pc.in @ONLY)
install(CODE "set(VESK_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${PROJECT_BINARY_DIR}/vesk.pc.in\" \"${PROJECT_BINARY_DIR}/vesk.pc\" @ONLY)"
        COMPONENT dev)
install(FILES ${PROJECT_BINARY_DIR}/vesk.pc DESTINATION ${VESK_LIBDIR}/pkgconfig COMPONENT dev)

if(TARGET vesk)
  install(TARGETS vesk RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
  install(FILES ${PROJECT_SOURCE_DIR}/completions/vesk.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME vesk
          COMPONENT tool)
  if(VESK_MAN_PAGE)
    install(FILES ${VESK_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
  endif()
endif()

# Each package's documentation directory is named after the package.
set(VESK_TOOL_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/vesk)
set(VESK_DEV_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/libvesk-dev)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION ${VESK_TOOL_DOCDIR} COMPONENT tool)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION ${VESK_DEV_DOCDIR} COMPONENT dev)
