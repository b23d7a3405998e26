// Drawing helpers shared by the plots: an SVG document builder, text widths,
// logarithmic axes with round ticks. Not part of the plot room's contract.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace ploverix::plot::detail {

enum class Anchor { Start, Middle, End };

// Builds an SVG document element by element. Coordinates are in pixels, the
// origin at the top left; numbers are written with two decimals at most.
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

  // The finished document.
  std::string finish() const;

 private:
  double width_;
  double height_;
  double fontSize_;
  std::string body_;
};

// Escapes &, <, >, " and ' for XML text and attributes.
std::string escapeXml(std::string_view text);

// The width in pixels of `text` in a sans-serif font of `fontSize` pixels,
// from Helvetica-like advance widths (other characters count as wide ones).
double textWidth(std::string_view text, double fontSize);

// Cuts `text` with an ellipsis so that it is at most `width` pixels wide.
std::string fitText(std::string_view text, double width, double fontSize);

struct Tick {
  double value;
  std::string label;
};

// A logarithmic axis from `lower` to `upper` (both > 0) drawn from x0 to x1.
struct LogAxis {
  double lower;
  double upper;
  double x0;
  double x1;
  // The x of a value; values outside the axis map outside [x0, x1].
  double position(double value) const;
  bool contains(double value) const { return value >= lower && value <= upper; }
};

// Round ticks for a logarithmic axis that must show [low, high] (0 < low <=
// high): the coarsest of the series 10^n; 1, 3; 1, 2, 5; 1, 1.5, 2, 3, 5, 7;
// 1..9; 1, 1.1, ..., 2, 2.5, ... per decade that puts at least four ticks on
// an axis at most 1.6 times as long (log scale) as [low, high]; decades are
// thinned when even 10^n gives more than eight. The first and last ticks
// enclose [low, high] (widened to a ratio of 1.2 when narrower) and are the
// axis's ends.
std::vector<Tick> logTicks(double low, double high);

// Draws a horizontal axis line at y with the ticks below it and their labels,
// and `title` centred under them.
void drawAxis(Svg& svg, const LogAxis& axis, double y, const std::vector<Tick>& ticks, std::string_view title);

// A ratio for a plot's text column: two decimals, or three significant
// digits for values below 0.01 or from 100 on, "NA" for a NaN.
std::string formatRatio(double value);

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
