# Cross-builds for 64-bit Windows with Debian's MinGW-w64 (the posix thread model, for
# std::thread) and runs what it built under wine: gtest_discover_tests and ctest go through
# CMAKE_CROSSCOMPILING_EMULATOR.
#
# The dependencies built for Windows (Qt, libcurl, GoogleTest, xxHash, cpp-httplib) live under one
# prefix, named by LAPIMERVAN_WINDOWS_PREFIX (a cache variable or the environment, as try_compile
# reads this file again without the cache).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LAPIMERVAN_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LAPIMERVAN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LAPIMERVAN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${LAPIMERVAN_MINGW_TRIPLE}-windres)

if(NOT LAPIMERVAN_WINDOWS_PREFIX AND DEFINED ENV{LAPIMERVAN_WINDOWS_PREFIX})
    set(LAPIMERVAN_WINDOWS_PREFIX "$ENV{LAPIMERVAN_WINDOWS_PREFIX}")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LAPIMERVAN_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${LAPIMERVAN_MINGW_TRIPLE})
if(LAPIMERVAN_WINDOWS_PREFIX)
    list(APPEND CMAKE_FIND_ROOT_PATH "${LAPIMERVAN_WINDOWS_PREFIX}")
    list(APPEND CMAKE_PREFIX_PATH "${LAPIMERVAN_WINDOWS_PREFIX}")
    # pkg-config looks only at the Windows prefix, never at the machine's own libraries.
    set(ENV{PKG_CONFIG_LIBDIR} "${LAPIMERVAN_WINDOWS_PREFIX}/lib/pkgconfig")
    set(ENV{PKG_CONFIG_PATH} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(LAPIMERVAN_WINE NAMES wine wine64)
if(LAPIMERVAN_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${LAPIMERVAN_WINE}")
endif()
