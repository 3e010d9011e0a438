# Helpers of the Windows builds' CMake files.
include_guard(GLOBAL)

# lyrscan_require_sources(VAR DEFAULT WHAT HINT): a cache path VAR (DEFAULT
# unless set) to the sources of WHAT, which a Debian package installs or
# scripts/install-deps unpacks; the configuration stops with HINT when it
# holds no CMakeLists.txt.
function(lyrscan_require_sources var default what hint)
  set(${var} ${default} CACHE PATH "${what}'s source folder")
  if(NOT EXISTS ${${var}}/CMakeLists.txt)
    message(FATAL_ERROR "No ${what} sources in ${var} (${${var}}): ${hint}")
  endif()
endfunction()

# lyrscan_compile_idl(NAME LIBRARY lib [TYPELIB] [FLAGS flag...] [COMMENT text])
# Compiles NAME.idl of the current folder with widl for the build's width:
# the header NAME_h.h and the identifiers NAME_i.c (and the type library
# NAME.tlb with TYPELIB) in the current binary folder, the target NAME_idl
# that makes them, and the identifiers and header as the static library lib.
function(lyrscan_compile_idl name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "TYPELIB" "LIBRARY;COMMENT" "FLAGS")
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(width --win64)
  else()
    set(width --win32)
  endif()
  set(flags -I${LYRSCAN_WIDL_INCLUDE} ${width} ${arg_FLAGS})
  set(idl ${CMAKE_CURRENT_SOURCE_DIR}/${name}.idl)
  set(out ${CMAKE_CURRENT_BINARY_DIR})
  set(generated ${out}/${name}_h.h ${out}/${name}_i.c)
  set(commands COMMAND ${LYRSCAN_WIDL} ${flags} -h -o ${name}_h.h ${idl}
               COMMAND ${LYRSCAN_WIDL} ${flags} -u -o ${name}_i.c ${idl})
  if(arg_TYPELIB)
    list(APPEND generated ${out}/${name}.tlb)
    list(APPEND commands COMMAND ${LYRSCAN_WIDL} ${flags} -t -o ${name}.tlb ${idl})
  endif()
  add_custom_command(OUTPUT ${generated} ${commands} DEPENDS ${name}.idl WORKING_DIRECTORY ${out}
                     COMMENT "${arg_COMMENT}" VERBATIM)
  add_custom_target(${name}_idl DEPENDS ${generated})
  set_source_files_properties(${out}/${name}_i.c PROPERTIES LANGUAGE CXX)
  add_library(${arg_LIBRARY} STATIC ${out}/${name}_i.c ${out}/${name}_h.h)
  target_include_directories(${arg_LIBRARY} PUBLIC ${out})
  target_link_libraries(${arg_LIBRARY} PUBLIC ole32 uuid)
  add_dependencies(${arg_LIBRARY} ${name}_idl)
endfunction()
