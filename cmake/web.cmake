# The web page (`cmake --preset web`, Debian's emscripten): the command line's
# reader, analysis, writers and figures compiled to WebAssembly, no threads and
# no files, with the page's files beside the module in ${PLOVERIX_WEB_PAGE}.
# The header-only libraries are staged as for the Windows build, so that no
# Linux header reaches the WebAssembly build.
include(${CMAKE_CURRENT_LIST_DIR}/staged-deps.cmake)
set(PLOVERIX_WEB_PAGE ${CMAKE_BINARY_DIR}/page)

add_subdirectory(src/analysis)
add_subdirectory(src/unicode)
add_subdirectory(src/fmtlib)
add_subdirectory(src/plot)
add_subdirectory(src/arguments)
add_subdirectory(src/cli)
add_subdirectory(src/web)

if(PLOVERIX_TESTS)
  enable_testing()
  add_subdirectory(tests/web)
endif()
