# 64-bit Windows with mingw-w64. Only the Windows Search module and its tests
# build here; programs run under Wine's 64-bit loader, in a 64-bit prefix of
# the build's own.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(LYRSCAN_MINGW_TRIPLET x86_64-w64-mingw32)

# Debian's wine64 package has no wine64 on the PATH: its loader is here.
set(LYRSCAN_WINE /usr/lib/wine/wine64 CACHE FILEPATH "Wine's 64-bit loader")
set(LYRSCAN_WINEARCH win64)
set(LYRSCAN_WINE_EXTRA_ENV WINELOADER=${LYRSCAN_WINE})

include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
