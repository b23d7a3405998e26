// The embind entry of the web page (see web.h).
#include <string>
#include <vector>

#include <emscripten/bind.h>
#include <emscripten/val.h>

#include "cli/cli.h"
#include "web/web.h"

namespace ploverix::web {

emscripten::val analyse(const std::string& text, const std::string& where, const emscripten::val& options) {
  const std::vector<std::string> words = emscripten::vecFromJSArray<std::string>(options);
  const cli::MetaOutputs outputs = cli::runMetaOnText(words, text, where);
  emscripten::val result = emscripten::val::object();
  result.set("status", outputs.status);
  result.set("error", outputs.error);
  result.set("line", outputs.line);
  // A column beyond 2^53 cannot occur in a string the page can hold.
  result.set("column", static_cast<double>(outputs.column));
  result.set("text", outputs.text);
  result.set("csv", outputs.csv);
  result.set("json", outputs.json);
  result.set("forest", outputs.forest);
  result.set("funnel", outputs.funnel);
  emscripten::val warnings = emscripten::val::array();
  for (const std::string& warning : outputs.warnings) warnings.call<void>("push", warning);
  result.set("warnings", warnings);
  return result;
}

}  // namespace ploverix::web

EMSCRIPTEN_BINDINGS(ploverix) {
  emscripten::function("analyse", &ploverix::web::analyse);
}
