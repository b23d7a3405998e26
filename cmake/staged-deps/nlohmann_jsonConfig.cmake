# nlohmann/json for a cross build (Windows, the web): Debian's header-only package,
# through the staged headers (see cmake/staged-deps.cmake).
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
                        INTERFACE_INCLUDE_DIRECTORIES "${PLOVERIX_HOST_HEADERS}")
endif()
