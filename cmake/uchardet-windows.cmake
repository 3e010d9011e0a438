# uchardet for the Windows modules, compiled here with the build's mingw from
# Debian's source package, which scripts/install-deps unpacks into
# LYRSCAN_UCHARDET_SOURCE (the source is never kept in the tree). Defines
# lyrscan_uchardet, a static library whose users include <uchardet.h>.
set(LYRSCAN_UCHARDET_SOURCE /usr/local/src/lyrscan/uchardet
    CACHE PATH "uchardet's source for the Windows builds (scripts/install-deps fetches it)")
set(source ${LYRSCAN_UCHARDET_SOURCE}/src)
if(NOT EXISTS ${source}/uchardet.cpp OR NOT EXISTS ${source}/uchardet.h)
  message(FATAL_ERROR "No uchardet source in ${LYRSCAN_UCHARDET_SOURCE}: run scripts/install-deps as root "
                      "(it unpacks Debian's source package there), or set LYRSCAN_UCHARDET_SOURCE")
endif()
file(GLOB uchardet_sources ${source}/*.cpp ${source}/LangModels/*.cpp)
add_library(lyrscan_uchardet STATIC ${uchardet_sources})
target_include_directories(lyrscan_uchardet SYSTEM INTERFACE ${source})
target_compile_definitions(lyrscan_uchardet PRIVATE VERSION="debian-source")
# Someone else's code: its warnings are not ours to fail on.
target_compile_options(lyrscan_uchardet PRIVATE -w)
