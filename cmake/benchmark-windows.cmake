# Google Benchmark for the Windows benchmarks, compiled here with the build's
# mingw from Debian's source package, which scripts/install-deps unpacks into
# LYRSCAN_BENCHMARK_SOURCE (the source is never kept in the tree). Defines
# benchmark::benchmark.
include(${CMAKE_CURRENT_LIST_DIR}/build_helpers.cmake)
lyrscan_require_sources(LYRSCAN_BENCHMARK_SOURCE /usr/local/src/lyrscan/benchmark "Google Benchmark"
                        "run scripts/install-deps as root (it unpacks Debian's source package there)")
set(BENCHMARK_ENABLE_TESTING OFF CACHE BOOL "" FORCE)
set(BENCHMARK_ENABLE_GTEST_TESTS OFF CACHE BOOL "" FORCE)
set(BENCHMARK_ENABLE_INSTALL OFF CACHE BOOL "" FORCE)
set(BENCHMARK_ENABLE_WERROR OFF CACHE BOOL "" FORCE)
set(BENCHMARK_INSTALL_DOCS OFF CACHE BOOL "" FORCE)
# Debian's package reads no git tags: the version comes from its project().
set(GIT_VERSION 0.0.0)
add_subdirectory(${LYRSCAN_BENCHMARK_SOURCE} ${CMAKE_BINARY_DIR}/benchmark EXCLUDE_FROM_ALL)
