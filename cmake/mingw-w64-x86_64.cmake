# Cross-compiling Windows x86-64 programs with MinGW-w64 (Debian: g++-mingw-w64-x86-64-posix,
# libz-mingw-w64-dev). The programs are linked statically, zlib and the C++ and threads
# runtimes included, so that they need no DLL beyond those Windows itself has.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_prefix x86_64-w64-mingw32)
# The posix flavour has std::thread.
set(CMAKE_C_COMPILER ${mingw_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_prefix}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_prefix}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libz.a rather than the import library of zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Tests run under wine where it is installed.
find_program(PLANTSCATTER_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(PLANTSCATTER_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PLANTSCATTER_WINE})
endif()
