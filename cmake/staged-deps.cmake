# The header-only libraries of the command line for a cross build (Windows, the web).
# Debian installs them for Linux under /usr/include, which the cross compiler
# must not search as a whole (the C library's headers there are Linux's). The
# four folders are staged in the build tree and the packages are found
# through small config files (cmake/staged-deps/) and Boost's include folder.
set(PLOVERIX_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${PLOVERIX_HOST_HEADERS})
foreach(folder boost CLI fmt nlohmann)
  if(NOT EXISTS ${PLOVERIX_HOST_HEADERS}/${folder})
    file(CREATE_LINK /usr/include/${folder} ${PLOVERIX_HOST_HEADERS}/${folder} SYMBOLIC)
  endif()
endforeach()
set(Boost_INCLUDE_DIR ${PLOVERIX_HOST_HEADERS} CACHE PATH "Boost's headers for the cross build")
set(Boost_NO_BOOST_CMAKE ON)
foreach(package CLI11 fmt nlohmann_json)
  set(${package}_DIR ${CMAKE_CURRENT_LIST_DIR}/staged-deps CACHE PATH "Config of ${package} for the cross build")
endforeach()
