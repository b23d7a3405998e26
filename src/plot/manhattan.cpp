// The Manhattan plot of a genome-wide scan.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "plot/plot.h"
#include "plot/svg.h"

namespace ploverix::plot {

namespace {

using namespace detail;

// The plotting area's width in pixels; the gaps between chromosomes come out of it, and the
// chromosomes share what remains.
constexpr double kWidth = 1000;   // the plotting area
constexpr double kHeight = 360;
constexpr double kChromosomeGap = 4;        // between chromosomes
constexpr double kMarkerDot = 2.4;
// The side of a thinning cell in pixels: a point is drawn only when firstInCell reports its cell
// as not yet taken.
constexpr double kCell = 1.2;     // thinning cells, pixels

}  // namespace

std::string manhattanPlot(const ManhattanData& data) {
  const std::size_t chromosomes = data.chromosomes.size();
  double total = 0;
  // Each chromosome counts as at least length 1, so one of length 0 still gets a sliver of width
  // and the total is positive whenever there is a chromosome.
  for (const auto& c : data.chromosomes) total += std::max(c.length, 1.0);
  // The axis reaches at least one unit above the significance line, so that line never sits on the
  // top edge; 5e-8 gives about 7.30 + 1 = 8.30 before rounding.
  double top = -std::log10(data.significance) + 1;
  for (const auto& p : data.points) top = std::max(top, p.minusLog10P);
  const double step = scanAxisStep(top);
  // Rounded up to a whole number of steps, so the tick loop below ends on the axis's top.
  top = step * std::ceil(top / step);

  // With n chromosomes there are n - 1 gaps; the guard keeps an empty list from wrapping the
  // unsigned subtraction.
  const double usable = kWidth - kChromosomeGap * static_cast<double>(chromosomes > 0 ? chromosomes - 1 : 0);
  std::vector<double> start(chromosomes);
  std::vector<double> width(chromosomes);
  double x = ScanFrame::left;
  for (std::size_t i = 0; i < chromosomes; ++i) {
    start[i] = x;
    // Width is proportional to the floored length: lengths 3 and 1 share 1000 - 4 = 996 pixels as
    // 747 and 249.
    width[i] = usable * std::max(data.chromosomes[i].length, 1.0) / (total > 0 ? total : 1);
    x += width[i] + kChromosomeGap;
  }
  const double y0 = ScanFrame::top;
  const double y1 = ScanFrame::top + kHeight;
  // Maps -log10 p to y: 0 at the bottom edge y1, top at y0.
  auto yOf = [&](double value) { return y1 - kHeight * value / top; };

  Svg svg(ScanFrame::left + kWidth + ScanFrame::margin, y1 + 56, ScanFrame::font);
  svg.text(ScanFrame::margin, ScanFrame::margin + ScanFrame::font, data.title, Anchor::Start, "font-weight:bold");
  svg.text(ScanFrame::margin, y0 - 14, "\u2212log10 p", Anchor::Start);
  svg.line(ScanFrame::left - 6, y0, ScanFrame::left - 6, y1);
  // The 1e-9 slack keeps the last tick when repeated additions of step overshoot top slightly.
  for (double v = 0; v <= top + 1e-9; v += step) {
    svg.line(ScanFrame::left - 11, yOf(v), ScanFrame::left - 6, yOf(v));
    svg.text(ScanFrame::left - 14, yOf(v) + ScanFrame::font * 0.35, fmt::format("{:g}", v), Anchor::End);
  }

  std::unordered_set<std::uint64_t> seen;
  std::size_t drawn = 0;
  const double significant = -std::log10(data.significance);
  for (const auto& p : data.points) {
    const std::size_t c = p.chromosome;
    const double length = std::max(data.chromosomes[c].length, 1.0);
    const double px = start[c] + width[c] * std::clamp(p.x / length, 0.0, 1.0);
    const double py = yOf(std::min(p.minusLog10P, top));
    // The cell position is taken relative to the plot's left edge; only points that pass are drawn
    // and counted in `drawn`.
    if (!firstInCell(seen, px - ScanFrame::left, py, kCell)) continue;
    ++drawn;
    // Points at or above the significance threshold are red whatever their chromosome; the others
    // alternate two blues by chromosome index.
    const char* fill = p.minusLog10P >= significant ? "fill:#c62828" : (c % 2 == 0 ? "fill:#1f4e79" : "fill:#7fa7cf");
    svg.rect(px - kMarkerDot / 2, py - kMarkerDot / 2, kMarkerDot, kMarkerDot, fill);
  }
  svg.line(ScanFrame::left, yOf(significant), ScanFrame::left + kWidth, yOf(significant), "stroke:#c62828;stroke-dasharray:6,4");
  const double suggestive = -std::log10(data.suggestive);
  // The suggestive line is drawn only below the axis's top; the significance line always fits,
  // since top exceeds it by at least one.
  if (suggestive < top) {
    svg.line(ScanFrame::left, yOf(suggestive), ScanFrame::left + kWidth, yOf(suggestive), "stroke:#777;stroke-dasharray:2,3");
  }
  svg.line(ScanFrame::left, y1 + 4, ScanFrame::left + kWidth, y1 + 4);
  // Chromosome names, thinned where the chromosomes are too narrow for them.
  double lastEnd = -1e9;
  for (std::size_t i = 0; i < chromosomes; ++i) {
    const double centre = start[i] + width[i] / 2;
    const std::string& name = data.chromosomes[i].name;
    const double half = textWidth(name, ScanFrame::font) / 2;
    if (centre - half < lastEnd + 3) continue;
    svg.text(centre, y1 + 20, name, Anchor::Middle);
    lastEnd = centre + half;
  }
  svg.text(ScanFrame::left + kWidth / 2, y1 + 38, "Chromosome", Anchor::Middle);
  // The marker count falls back to the number of points when markers is 0.
  svg.text(ScanFrame::left + kWidth, y1 + 52,
           fmt::format("{} markers, {} marks; dashed: p = {:g}, dotted: p = {:g}",
                       data.markers > 0 ? data.markers : data.points.size(), drawn,
                       data.significance, data.suggestive),
           Anchor::End, "font-size:11px;fill:#444");
  return svg.finish();
}

}  // namespace ploverix::plot
