# {fmt} for a cross build (Windows, the web): Debian's headers used header-only (its
# compiled library is for Linux), through the staged headers (see
# cmake/staged-deps.cmake).
if(NOT TARGET fmt::fmt-header-only)
  add_library(fmt::fmt-header-only INTERFACE IMPORTED)
  set_target_properties(fmt::fmt-header-only PROPERTIES
                        INTERFACE_INCLUDE_DIRECTORIES "${PLOVERIX_HOST_HEADERS}"
                        INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)
endif()
