# start: a new Wine prefix, whatever an earlier run left in it; stop: ends
# its wineserver. The options are those of tests/windows/wine_prefix.cmake.
if(ACTION STREQUAL "start")
  file(REMOVE_RECURSE "${WINEPREFIX}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/../../tests/windows/wine_prefix.cmake)
