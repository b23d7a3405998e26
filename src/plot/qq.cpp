// The QQ plot of a genome-wide scan's p-values.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_set>

#include <fmt/format.h>

#include "plot/plot.h"
#include "plot/svg.h"

namespace ploverix::plot {

namespace {

using namespace detail;

constexpr double kSide = 400;
constexpr double kPointDot = 2.6;

}  // namespace

std::string qqPlot(const QqData& data) {
  // Each axis to its own range: the observed values of an associated scan
  // reach far beyond the expected ones.
  double xHigh = 1;
  // Both ends start at 1, so an empty or all-zero set still gets a positive axis and xOf and yOf
  // never divide by zero.
  double yHigh = 1;
  for (const auto& p : data.points) {
    xHigh = std::max(xHigh, p.expected);
    yHigh = std::max(yHigh, p.observed);
  }
  const double xStep = scanAxisStep(xHigh);
  const double yStep = scanAxisStep(yHigh);
  // Each end is rounded up to a whole number of its own steps, so each tick loop ends on its
  // axis's end.
  xHigh = xStep * std::ceil(xHigh / xStep);
  yHigh = yStep * std::ceil(yHigh / yStep);
  const double x0 = ScanFrame::left;
  const double y1 = ScanFrame::top + kSide;
  // Both axes span the same kSide pixels, so the plot area is square even though the two ranges
  // differ.
  auto xOf = [&](double v) { return x0 + kSide * v / xHigh; };
  auto yOf = [&](double v) { return y1 - kSide * v / yHigh; };

  Svg svg(ScanFrame::left + kSide + ScanFrame::margin + 10, y1 + 56, ScanFrame::font);
  svg.text(ScanFrame::margin, ScanFrame::margin + ScanFrame::font, data.title, Anchor::Start, "font-weight:bold");
  svg.text(ScanFrame::margin, ScanFrame::top - 14, "Observed \u2212log10 p", Anchor::Start);
  svg.line(x0, ScanFrame::top, x0, y1);
  svg.line(x0, y1, x0 + kSide, y1);
  for (double v = 0; v <= yHigh + 1e-9; v += yStep) {
    svg.line(x0 - 5, yOf(v), x0, yOf(v));
    svg.text(x0 - 8, yOf(v) + ScanFrame::font * 0.35, fmt::format("{:g}", v), Anchor::End);
  }
  for (double v = 0; v <= xHigh + 1e-9; v += xStep) {
    svg.line(xOf(v), y1, xOf(v), y1 + 5);
    svg.text(xOf(v), y1 + 18, fmt::format("{:g}", v), Anchor::Middle);
  }
  svg.text(x0 + kSide / 2, y1 + 36, "Expected \u2212log10 p", Anchor::Middle);
  // The line of no inflation, y = x, stops at the smaller axis end so it stays inside the square:
  // ends 6 and 20 stop it at (6, 6).
  const double diagonal = std::min(xHigh, yHigh);
  svg.line(xOf(0), yOf(0), xOf(diagonal), yOf(diagonal), "stroke:#c62828;stroke-dasharray:6,4");

  std::unordered_set<std::uint64_t> seen;
  for (const auto& p : data.points) {
    const double px = xOf(p.expected);
    const double py = yOf(p.observed);
    // Thinning keys on absolute pixel positions with 1.2-pixel cells; the note below shows
    // data.markers, not how many points survived.
    if (!firstInCell(seen, px, py, 1.2)) continue;
    svg.rect(px - kPointDot / 2, py - kPointDot / 2, kPointDot, kPointDot, "fill:#1f4e79");
  }
  // A NaN lambda hides only this line; the marker count is written in every case.
  if (!std::isnan(data.lambda)) {
    svg.text(x0 + 12, ScanFrame::top + 16, fmt::format("\u03bb = {:.4f}", data.lambda), Anchor::Start, "font-weight:bold");
  }
  svg.text(x0 + 12, ScanFrame::top + 32, fmt::format("{} markers", data.markers), Anchor::Start, "font-size:11px;fill:#444");
  return svg.finish();
}

}  // namespace ploverix::plot
