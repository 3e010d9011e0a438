# The compile and link options of the project's own targets, as an interface
# target rather than global flags, so sources built from elsewhere
# (GoogleTest) keep their own.
add_library(lyrscan_options INTERFACE)
target_compile_options(lyrscan_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic>)
# g++ 12 reports overlapping copies inside std::string's operator+ that do
# not happen (GCC bug 105329), at -O2 and above.
target_compile_options(
  lyrscan_options
  INTERFACE $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)
if(LYRSCAN_WERROR)
  target_compile_options(lyrscan_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Werror>)
endif()
if(LYRSCAN_SANITIZE)
  target_compile_options(lyrscan_options
                         INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-fsanitize=address,undefined -fno-sanitize-recover=all
                                   -fno-omit-frame-pointer>)
  target_link_options(lyrscan_options INTERFACE -fsanitize=address,undefined)
endif()

# Links lyrscan_options into every target built from `folder` and the folders
# below it that lie in the source tree; a new target anywhere in the project
# gets the options without a line of its own.
function(lyrscan_apply_options folder)
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      target_link_libraries(${target} PRIVATE lyrscan_options)
    endif()
  endforeach()
  get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(subfolder IN LISTS subfolders)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${subfolder}" NORMALIZE inside)
    if(inside)
      lyrscan_apply_options(${subfolder})
    endif()
  endforeach()
endfunction()
