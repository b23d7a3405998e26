# The web page in the packages: the page's files and the engine as the web
# build made them (`cmake --preset web && cmake --build --preset web`), which
# must have run before `cpack` (or `cmake --install`) in this tree. Without
# it the packages lack the page, and the install says so.
set(PLOVERIX_WEB_BUILD ${PROJECT_SOURCE_DIR}/build/web/page
    CACHE PATH "The web page as built by the web preset, for the packages")
function(ploverix_install_web_page destination)
  set(files index.html app.js style.css ploverix-engine.js)
  list(TRANSFORM files PREPEND ${PLOVERIX_WEB_BUILD}/)
  install(FILES ${files} DESTINATION ${destination} OPTIONAL)
  install(CODE "if(NOT EXISTS \"${PLOVERIX_WEB_BUILD}/ploverix-engine.js\")
  message(WARNING \"the web page is not built (${PLOVERIX_WEB_BUILD}); it is left out\")
endif()")
endfunction()
