# {fmt} for a cross build (Windows, the web): Debian's headers through the
# staged headers (see cmake/staged-deps.cmake). Its compiled library is for
# Linux; src/fmtlib compiles the out-of-line part for every build.
if(NOT TARGET fmt::fmt-header-only)
  add_library(fmt::fmt-header-only INTERFACE IMPORTED)
  set_target_properties(fmt::fmt-header-only PROPERTIES
                        INTERFACE_INCLUDE_DIRECTORIES "${PLOVERIX_HOST_HEADERS}"
                        INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)
endif()
