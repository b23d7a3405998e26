# CLI11 for a cross build (Windows, the web): Debian's header-only package, through the
# staged headers (see cmake/staged-deps.cmake).
if(NOT TARGET CLI11::CLI11)
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${PLOVERIX_HOST_HEADERS}")
endif()
