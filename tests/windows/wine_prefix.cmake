# start: makes the Wine prefix if it is new and keeps a wineserver running for
# the tests; stop: ends that wineserver.
# WINEARCH and WINE (the loader) may be given: a 64-bit build passes win64
# and Wine's 64-bit loader.
if(NOT DEFINED WINEARCH)
  set(WINEARCH win32)
endif()
set(wineboot wineboot)
if(DEFINED WINE)
  set(wineboot ${WINE} wineboot)
  set(ENV{WINELOADER} "${WINE}")
endif()
set(ENV{WINEPREFIX} "${WINEPREFIX}")
set(ENV{WINEARCH} ${WINEARCH})
set(ENV{WINEDEBUG} -all)
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
# The server outlives this script: it gets a file for its output, not a pipe
# that the script would wait on.
set(log "${WINEPREFIX}.log")
if(ACTION STREQUAL "start")
  if(NOT EXISTS "${WINEPREFIX}/system.reg")
    message(STATUS "Making the Wine prefix ${WINEPREFIX}")
    execute_process(COMMAND ${wineboot} -i RESULT_VARIABLE result OUTPUT_FILE ${log} ERROR_FILE ${log})
  else()
    # Start the prefix's services here, with their output in the log, so the
    # first test program neither starts them nor waits on them.
    execute_process(COMMAND ${wineboot} RESULT_VARIABLE result OUTPUT_FILE ${log} ERROR_FILE ${log})
  endif()
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "wineboot failed: ${result}")
  endif()
  # Persistent for a minute after the last program, so every test program
  # starts against a running server and a forgotten one still goes away.
  execute_process(COMMAND wineserver -p60 OUTPUT_FILE ${log} ERROR_FILE ${log})
elseif(ACTION STREQUAL "stop")
  execute_process(COMMAND wineserver -k)
endif()
