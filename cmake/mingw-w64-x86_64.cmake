# Cross-compiling for Windows x86-64 with Debian's MinGW-w64 (posix threads flavour, which
# std::thread needs). Libraries are found only in the MinGW prefix and in the staging prefix
# that scripts/test-windows.sh fills (GoogleTest built for Windows, header-only packages);
# /usr/include never reaches a Windows compile.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)

set(VESK_WINDOWS_STAGING "${CMAKE_CURRENT_LIST_DIR}/../build/windows-staging"
    CACHE PATH "Prefix holding the Windows builds of the test and header-only dependencies")
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE} ${VESK_WINDOWS_STAGING})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No MinGW runtime DLL has to travel with the executables. Stripped: Wine reads the whole
# image on every process start, and debug sections made each start of vesk.exe several
# times slower.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -s")

# Test executables run under Wine, through a wrapper with its own prefix and no debug noise.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh")
