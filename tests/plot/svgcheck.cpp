// The checker of the plots' SVG documents (see svgcheck.h).
#include "svgcheck.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "unicode/unicode.h"

namespace ploverix::plot::testing {

namespace {

// Only ASCII letters, digits, '-', ':' and '_' are allowed, so a name with '.' or '!' ends early.
// A comment or doctype then fails as an empty tag name.
bool nameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ':' ||
         c == '_';
}

// Character data with its entities resolved; false for an unknown entity,
// a '<', a control character or malformed UTF-8.
bool characterData(std::string_view raw, std::string& out) {
  for (std::size_t i = 0; i < raw.size();) {
    if (raw[i] == '<') return false;
    if (raw[i] == '&') {
      const std::size_t end = raw.find(';', i);
      // An '&' with no ';' after it is rejected.
      if (end == std::string_view::npos) return false;
      const std::string_view entity = raw.substr(i + 1, end - i - 1);
      static const std::map<std::string_view, char> kEntities = {
          {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
      const auto it = kEntities.find(entity);
      if (it == kEntities.end()) return false;
      out += it->second;
      i = end + 1;
      continue;
    }
    const std::size_t start = i;
    // Decodes one character starting at i and moves i past its bytes.
    const char32_t c = unicode::next(raw, i);
    // Newline, tab and carriage return are the only control characters allowed.
    if ((c < 0x20 && c != '\n' && c != '\t' && c != '\r') || c == 0xFFFE || c == 0xFFFF) return false;
    // A U+FFFD whose bytes are not the encoded U+FFFD itself marks malformed input.
    if (c == 0xFFFD && raw.substr(start, i - start) != "\uFFFD") return false;
    // Copies the original bytes, not a re-encoding.
    out.append(raw.substr(start, i - start));
  }
  return true;
}

}  // namespace

std::vector<Element> parseSvg(std::string_view doc, std::string& error) {
  std::vector<Element> elements;
  // A stack of the open elements, innermost last.
  std::vector<std::size_t> open;  // indices into elements
  std::size_t i = 0;
  bool rootSeen = false;
  // Records the byte offset and returns the elements read so far.
  const auto fail = [&](const std::string& what) {
    error = what + " at byte " + std::to_string(i);
    return elements;
  };
  // Only a leading declaration is skipped; a '<?' or '<!' anywhere else fails as an empty tag
  // name.
  if (doc.substr(0, 5) == "<?xml") {
    i = doc.find("?>");
    if (i == std::string_view::npos) return fail("unterminated declaration");
    i += 2;
  }
  while (i < doc.size()) {
    const std::size_t lt = doc.find('<', i);
    const std::string_view between = doc.substr(i, (lt == std::string_view::npos ? doc.size() : lt) - i);
    std::string text;
    // Text is validated before the root test, so bad bytes outside the root fail as bad character
    // data.
    if (!characterData(between, text)) return fail("bad character data");
    if (open.empty()) {
      if (between.find_first_not_of(" \n\r\t") != std::string_view::npos) return fail("text outside the root");
    } else {
      // Text after a child's end tag is also added to the parent, so text holds all of an
      // element's direct character data.
      elements[open.back()].text += text;
    }
    if (lt == std::string_view::npos) break;
    i = lt + 1;
    if (i < doc.size() && doc[i] == '/') {
      const std::size_t gt = doc.find('>', i);
      if (gt == std::string_view::npos || open.empty()) return fail("stray end tag");
      // The end tag's name must match exactly, with no spaces; "</text >" is mismatched.
      if (doc.substr(i + 1, gt - i - 1) != elements[open.back()].name) return fail("mismatched end tag");
      open.pop_back();
      i = gt + 1;
      continue;
    }
    Element e;
    while (i < doc.size() && nameChar(doc[i])) e.name += doc[i++];
    if (e.name.empty()) return fail("empty tag name");
    if (open.empty() && rootSeen) return fail("a second root");
    rootSeen = true;
    e.parent = open.empty() ? "" : elements[open.back()].name;
    bool selfClosing = false;
    while (true) {
      while (i < doc.size() && doc[i] == ' ') ++i;
      if (i >= doc.size()) return fail("unterminated tag");
      if (doc[i] == '>') {
        ++i;
        break;
      }
      if (doc.substr(i, 2) == "/>") {
        selfClosing = true;
        i += 2;
        break;
      }
      std::string name;
      while (i < doc.size() && nameChar(doc[i])) name += doc[i++];
      // Attributes need name="value" in double quotes, with nothing around '='.
      if (name.empty() || doc.substr(i, 2) != "=\"") return fail("malformed attribute");
      i += 2;
      const std::size_t close = doc.find('"', i);
      if (close == std::string_view::npos) return fail("unterminated attribute");
      std::string value;
      if (!characterData(doc.substr(i, close - i), value)) return fail("bad attribute value");
      if (!e.attributes.emplace(name, value).second) return fail("repeated attribute");
      i = close + 1;
    }
    elements.push_back(std::move(e));
    // Self-closing elements never open, so they take no text and no children.
    if (!selfClosing) open.push_back(elements.size() - 1);
  }
  if (!open.empty()) return fail("unclosed element");
  if (!rootSeen) return fail("no root");
  return elements;
}

// The p and q pairs are the left, right, top and bottom edges. For the box 0..10 x 0..10 and the
// segment (-5,5) to (15,5), the x edges give t0 = 0.25 and t1 = 0.75, and the midpoint (5,5) is
// inside.
bool segmentCrosses(double x1, double y1, double x2, double y2, const Box& box) {
  // Liang-Barsky: the part of the segment within the box's slabs, t in [t0, t1].
  double t0 = 0, t1 = 1;
  const double dx = x2 - x1, dy = y2 - y1;
  const double p[] = {-dx, dx, -dy, dy};
  const double q[] = {x1 - box.left, box.right - x1, y1 - box.top, box.bottom - y1};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] <= 0) return false;  // parallel to that edge and not strictly inside
      continue;
    }
    const double t = q[i] / p[i];
    if (p[i] < 0) t0 = std::max(t0, t);
    else t1 = std::min(t1, t);
  }
  // A segment touching only a corner clips to a single point, with t0 == t1.
  if (t0 >= t1) return false;
  // Strictly inside somewhere: the midpoint of the clipped part.
  const double x = x1 + dx * (t0 + t1) / 2, y = y1 + dy * (t0 + t1) / 2;
  return x > box.left && x < box.right && y > box.top && y < box.bottom;
}

bool polygonMeets(const std::vector<double>& points, const Box& box) {
  // A trailing odd number is ignored, and the last vertex joins the first.
  const std::size_t n = points.size() / 2;
  if (n == 0) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t j = (i + 1) % n;
    if (segmentCrosses(points[2 * i], points[2 * i + 1], points[2 * j], points[2 * j + 1], box)) return true;
  }
  // No edge enters the box: it is inside the polygon when its centre is.
  const double cx = (box.left + box.right) / 2, cy = (box.top + box.bottom) / 2;
  bool inside = false;
  for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
    const double xi = points[2 * i], yi = points[2 * i + 1], xj = points[2 * j], yj = points[2 * j + 1];
    // An even-odd ray test. The guard makes yi and yj differ, so the division never divides by
    // zero. This catches a polygon that encloses the whole box, as the diamond in the checker test
    // does.
    if ((yi > cy) != (yj > cy) && cx < (xj - xi) * (cy - yi) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
}

// Only spaces and commas separate numbers. Empty text gives no numbers and leaves ok as it was.
std::vector<double> numbers(const std::string& text, bool& ok) {
  std::vector<double> values;
  const char* p = text.c_str();
  while (*p != '\0') {
    if (*p == ' ' || *p == ',') {
      ++p;
      continue;
    }
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    // strtod reads "nan" and "inf", so they are rejected here; on failure the numbers read so far
    // are returned.
    if (end == p || !std::isfinite(v)) {
      ok = false;
      return values;
    }
    values.push_back(v);
    p = end;
  }
  return values;
}

}  // namespace ploverix::plot::testing
