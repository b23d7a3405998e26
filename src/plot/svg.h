// Drawing helpers shared by the plots: a drawing recorded mark by mark and
// written as SVG (or rendered by cairo, see render.cpp), text widths from the
// font's metrics, logarithmic axes with round ticks. Not part of the plot
// room's contract.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "plot/plot.h"

namespace ploverix::plot::detail {

enum class Anchor { Start, Middle, End };

// One mark of a drawing. `style` is the SVG style attribute ("stroke:#000;
// stroke-width:1.2", "font-weight:bold"); the renderers read the same text.
struct Mark {
  enum class Kind { Line, Rect, Polygon, Text, BeginGroup, EndGroup };
  Kind kind = Kind::Line;
  std::vector<double> points;  // line: x1 y1 x2 y2; rect: x y w h; polygon: x0 y0 x1 y1 ...; text: x y
  std::string style;
  std::string text;  // a text's content, a group's title
  Anchor anchor = Anchor::Start;
};

// A drawing, mark by mark. Coordinates are in pixels (1/96 inch), the origin
// at the top left. A mark with a coordinate that is not finite is not
// recorded, so no drawing ever holds one.
class Svg {
 public:
  Svg(double width, double height, double fontSize);

  void line(double x1, double y1, double x2, double y2, std::string_view style = "stroke:#000");
  void rect(double x, double y, double width, double height, std::string_view style = "fill:#000");
  // A closed polygon through the points (x0, y0, x1, y1, ...).
  void polygon(const std::vector<double>& points, std::string_view style = "fill:#000");
  // Text with its baseline at y; `style` adds e.g. "font-weight:bold".
  void text(double x, double y, std::string_view content, Anchor anchor = Anchor::Start,
            std::string_view style = {});
  // Opens a group with a tooltip title (shown by browsers on hover).
  void beginGroup(std::string_view title);
  void endGroup();

  // The finished SVG document (numbers with two decimals at most).
  std::string finish() const;

  double width() const { return width_; }
  double height() const { return height_; }
  double fontSize() const { return fontSize_; }
  const std::vector<Mark>& marks() const { return marks_; }

 private:
  double width_;
  double height_;
  double fontSize_;
  std::vector<Mark> marks_;
};

// The font family the drawings name, first the face whose metrics they use.
inline constexpr std::string_view kFontFamily = "Liberation Sans";

// `text` as valid UTF-8 that XML can hold: a malformed sequence becomes
// U+FFFD, a control character, U+FFFE or U+FFFF a space.
std::string cleanText(std::string_view text);

// Escapes &, <, >, " and ' for XML text and attributes; a malformed UTF-8
// sequence becomes U+FFFD and a character XML cannot hold (control
// characters, U+FFFE, U+FFFF) a space, so the document is always well formed.
std::string escapeXml(std::string_view text);

// PDF (its fonts embedded) or PNG at `dpi` of a drawing, by cairo. Throws
// RenderError (a PNG too large for cairo, a failure of cairo) and, in a build
// without cairo, RenderError for either format.
std::string encode(const Svg& drawing, ImageFormat format, double dpi);

// The width in pixels of `text` in Liberation Sans (metric-compatible with
// Arial and Helvetica) of `fontSize` pixels, regular or bold: the fonts'
// advance widths; East Asian wide characters one em, combining marks none,
// other characters the fonts lack the width of a digit.
double textWidth(std::string_view text, double fontSize, bool bold = false);

// True when Liberation Sans (regular or bold) has a glyph for `c`.
bool hasGlyph(char32_t c, bool bold);

// Cuts `text` with an ellipsis so that it is at most `width` pixels wide.
std::string fitText(std::string_view text, double width, double fontSize, bool bold = false);

// Breaks `text` at blanks into lines at most `width` pixels wide (a word
// wider than that is cut with an ellipsis). Never empty.
std::vector<std::string> wrapText(std::string_view text, double width, double fontSize, bool bold = false);

struct Tick {
  double value;
  std::string label;
};

// A logarithmic axis from `lower` to `upper` (0 < lower < upper) drawn from
// x0 to x1.
struct LogAxis {
  double lower;
  double upper;
  double x0;
  double x1;
  // The x of a value; values outside the axis map outside [x0, x1] (0 and
  // +infinity to the far left and right of the page, never a NaN).
  double position(double value) const;
  bool contains(double value) const { return value >= lower && value <= upper; }
};

using plot::kLargestAxisValue;
using plot::kSmallestAxisValue;

// Round ticks for a logarithmic axis that must show [low, high] (0 < low <=
// high, clamped to the values above): the coarsest of the series 10^n; 1, 3;
// 1, 2, 5; 1, 1.5, 2, 3, 5, 7; 1..9; 1, 1.1, ..., 2, 2.5, ... per decade that
// puts at least four ticks on an axis at most 1.6 times as long (log scale)
// as [low, high]; decades are thinned when even 10^n gives more than eight.
// The first and last ticks enclose [low, high] (widened to a ratio of 1.2
// when narrower) and are the axis's ends. Strictly increasing.
std::vector<Tick> logTicks(double low, double high);

// The ticks of logTicks(low, high), with one more tick of their series below
// the first when a value of `shown` lies between the two, and one more above
// the last likewise: the axis takes at most one more step on a side to show
// the values that need no more than that (NaN and values <= 0 are ignored).
std::vector<Tick> logTicks(double low, double high, const std::vector<double>& shown);

// Ticks at the given values (any order, those > 0 and finite, duplicates
// once), strictly increasing, with round labels.
std::vector<Tick> ticksAt(const std::vector<double>& values);

// Draws a horizontal axis line at y with the ticks below it and their labels
// (a label that would touch its left neighbour is left out, the tick stays),
// and `title` centred under them.
void drawAxis(Svg& svg, const LogAxis& axis, double y, const std::vector<Tick>& ticks, std::string_view title);

// The part of a polygon (x0, y0, x1, y1, ...) between the vertical lines at
// `left` and `right` (empty when nothing is left).
std::vector<double> clipPolygon(const std::vector<double>& points, double left, double right);

// A ratio for a plot's text column: two decimals, or three significant
// digits for values below 0.01 or from 100 on, "NA" for a NaN.
std::string formatRatio(double value);

// The text sizes and the outer margin of the figures of a meta-analysis (the
// forest and the funnel plot).
inline constexpr double kFont = 12;
inline constexpr double kSmallFont = 11;
inline constexpr double kMargin = 14;

// The frame shared by the figures of a genome-wide scan: the font size, the
// outer margin, the room left of the plot for tick labels and above it for
// the title and the axis title.
struct ScanFrame {
  static constexpr double font = 12;
  static constexpr double margin = 14;
  static constexpr double left = 56;
  static constexpr double top = 58;
};

// The figures of a genome-wide scan: a step of 1, 2 or 5 times a power of
// ten that gives at most six intervals from 0 to `high` (> 0).
double scanAxisStep(double high);

// Thins marks to one per square cell of `cell` pixels: true the first time a
// mark falls into its cell (x, y >= 0), recorded in `seen`.
bool firstInCell(std::unordered_set<std::uint64_t>& seen, double x, double y, double cell);

}  // namespace ploverix::plot::detail
