# 64-bit Windows with mingw-w64 (posix threads, for std::mutex and GoogleTest),
# the runtime linked in statically so lyrscanfilter.dll loads on a bare
# Windows. Only the Windows Search module and its tests build here; programs
# run under Wine's 64-bit loader, in a 64-bit prefix of the build's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(LYRSCAN_WIDL NAMES widl x86_64-w64-mingw32-widl REQUIRED)
set(LYRSCAN_WIDL_INCLUDE /usr/include/wine/wine/windows CACHE PATH "Folder of Wine's oaidl.idl")

# Debian's wine64 package has no wine64 on the PATH: its loader is here.
set(LYRSCAN_WINE /usr/lib/wine/wine64 CACHE FILEPATH "Wine's 64-bit loader")
set(LYRSCAN_WINEARCH win64)
set(LYRSCAN_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "Wine prefix of this build")
set(LYRSCAN_WINE_ENV WINEPREFIX=${LYRSCAN_WINEPREFIX} WINEARCH=win64 WINELOADER=${LYRSCAN_WINE} WINEDEBUG=-all
                     "WINEDLLOVERRIDES=mscoree,mshtml=")
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env ${LYRSCAN_WINE_ENV} ${LYRSCAN_WINE})
