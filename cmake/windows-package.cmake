# The Windows package: `cpack` in a Windows build tree makes a .zip holding
# ploverix.exe, the README and the example study file, side by side (and the
# web page in web\), so that
# the program can be put where its banner tells users to put it (C:\) and
# started from cmd in a folder with the study file.
install(TARGETS ploverix RUNTIME DESTINATION .)
include(${CMAKE_CURRENT_LIST_DIR}/web-install.cmake)
ploverix_install_web_page(web)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
if(EXISTS ${PROJECT_SOURCE_DIR}/examples/ORGgenotypes.txt)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/ORGgenotypes.txt DESTINATION .)
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME ploverix)
set(CPACK_SYSTEM_NAME windows-x86_64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
