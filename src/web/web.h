// The web page's engine: `ploverix meta` on a study file held in memory,
// called from JavaScript (embind) in the page's Web Worker. The page never
// computes a statistic; every number, message and figure comes from here.
#pragma once

#include <string>

#include <emscripten/val.h>

namespace ploverix::web {

// Runs `ploverix meta OPTIONS -` on `text` (named `where` in the report and in
// messages); `options` is a JavaScript array of strings, the words of the
// command line after "meta". Returns a JavaScript object:
//   {status, error, line, column, text, csv, json, forest, funnel, warnings}
// status 0 with every output (forest and funnel are SVG), or the exit status
// of `ploverix meta` with `error` its message on standard error and, for a
// located fault in the file, its line and column (from 1; 0: none), the
// outputs empty. Never throws.
emscripten::val analyse(const std::string& text, const std::string& where, const emscripten::val& options);

}  // namespace ploverix::web
