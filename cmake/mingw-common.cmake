# The body of both Windows toolchains: mingw-w64 of LYRSCAN_MINGW_TRIPLET
# (posix threads, for std::mutex and GoogleTest), the runtime linked in
# statically so the modules load on a bare Windows, and every program run by
# the build or by ctest going through LYRSCAN_WINE with the build's own
# prefix of LYRSCAN_WINEARCH, quiet, and without the .NET and HTML
# installers. The including toolchain sets those three and may add
# LYRSCAN_WINE_EXTRA_ENV.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${LYRSCAN_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LYRSCAN_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${LYRSCAN_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${LYRSCAN_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The IDL compiler and the standard interfaces it imports.
find_program(LYRSCAN_WIDL NAMES widl ${LYRSCAN_MINGW_TRIPLET}-widl REQUIRED)
set(LYRSCAN_WIDL_INCLUDE /usr/include/wine/wine/windows CACHE PATH "Folder of Wine's oaidl.idl")

set(LYRSCAN_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "Wine prefix of this build")
set(LYRSCAN_WINE_ENV WINEPREFIX=${LYRSCAN_WINEPREFIX} WINEARCH=${LYRSCAN_WINEARCH} ${LYRSCAN_WINE_EXTRA_ENV}
                     WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=")
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env ${LYRSCAN_WINE_ENV} ${LYRSCAN_WINE})
