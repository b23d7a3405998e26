// A small checker of the SVG documents the plots write: well-formed XML (one
// root, nested tags, quoted attributes, known entities, valid UTF-8 without
// control characters), and the marks read back with their geometry.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ploverix::plot::testing {

struct Element {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::string text;  // the character data directly inside, entities resolved
  std::string parent;
};

// The elements of `document` in document order; sets `error` (and returns
// what was read) when the document is not well formed.
std::vector<Element> parseSvg(std::string_view document, std::string& error);

// The numbers of an attribute such as points="1,2 3,4"; `ok` false when one
// is not a finite number.
std::vector<double> numbers(const std::string& text, bool& ok);

}  // namespace ploverix::plot::testing
