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

// An axis-aligned box (left < right, top < bottom in the drawing's
// coordinates, y downwards).
struct Box {
  double left, right, top, bottom;
};

// True when the segment from (x1, y1) to (x2, y2) passes through the inside
// of `box` (touching its edge does not count).
bool segmentCrosses(double x1, double y1, double x2, double y2, const Box& box);

// True when the polygon (x0, y0, x1, y1, ...), its edges or its inside,
// meets the inside of `box`.
bool polygonMeets(const std::vector<double>& points, const Box& box);

// The numbers of an attribute such as points="1,2 3,4"; `ok` false when one
// is not a finite number.
std::vector<double> numbers(const std::string& text, bool& ok);

}  // namespace ploverix::plot::testing
