# 32-bit Windows with mingw-w64: lyrscan.dll, lyrscanfilter.dll and their
# tests, run under Wine in a 32-bit prefix of the build's own.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(LYRSCAN_MINGW_TRIPLET i686-w64-mingw32)

# The standard type library lyrscan.dll's type library imports.
set(LYRSCAN_STDOLE_DIR /usr/lib/i386-linux-gnu/wine/i386-windows CACHE PATH "Folder of stdole2.tlb")

find_program(LYRSCAN_WINE wine REQUIRED)
set(LYRSCAN_WINEARCH win32)

include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
