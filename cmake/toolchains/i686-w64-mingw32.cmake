# Windows (i686) with Debian's mingw-w64 compilers (posix threads); tests run
# under wine. zlib comes from Debian's mingw-w64 package; the other peers
# have none, so their oracle tests skip.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ZLIB_USE_STATIC_LIBS ON)
# A private wine prefix per build folder, quiet (the programs and DLLs all
# land in the build's bin/ folder, so they find each other).
include(${CMAKE_CURRENT_LIST_DIR}/emulator.cmake)
zr_use_emulator(run-wine exec env WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDEBUG=-all
                WINEDLLOVERRIDES=mscoree,mshtml= wine)
