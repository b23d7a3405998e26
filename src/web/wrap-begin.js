// The PLOVERIX engine. Loading this file defines ploverixEngineSource() and
// runs nothing: the page puts this function's source into its Web Worker,
// where calling it returns the module's factory.
function ploverixEngineSource() {
