# 32-bit Windows with mingw-w64 (posix threads, for std::mutex and GoogleTest),
# the runtime linked in statically so lyrscan.dll loads on a bare Windows.
# Programs built here run under Wine, in a prefix of the build's own.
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

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The IDL compiler and the standard type library it imports from.
find_program(LYRSCAN_WIDL NAMES widl i686-w64-mingw32-widl REQUIRED)
set(LYRSCAN_WIDL_INCLUDE /usr/include/wine/wine/windows CACHE PATH "Folder of Wine's oaidl.idl")
set(LYRSCAN_STDOLE_DIR /usr/lib/i386-linux-gnu/wine/i386-windows CACHE PATH "Folder of stdole2.tlb")

# Every program run by the build or by ctest goes through Wine with the
# build's own 32-bit prefix, quiet, and without the .NET and HTML installers.
find_program(LYRSCAN_WINE wine REQUIRED)
set(LYRSCAN_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "Wine prefix of this build")
set(LYRSCAN_WINE_ENV WINEPREFIX=${LYRSCAN_WINEPREFIX} WINEARCH=win32 WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=")
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env ${LYRSCAN_WINE_ENV} ${LYRSCAN_WINE})
