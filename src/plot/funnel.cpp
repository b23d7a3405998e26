// The funnel plot.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "plot/plot.h"
#include "plot/svg.h"

namespace ploverix::plot {

namespace {

using namespace detail;

constexpr double kFont = 12;
constexpr double kSmallFont = 11;
constexpr double kMargin = 14;
constexpr double kLeft = 70;        // room for the SE tick labels
constexpr double kPlotWidth = 440;
constexpr double kPlotHeight = 330;
constexpr double kTop = 52;         // the title and the SE axis title above the plot
constexpr double kDotRadius = 3.6;

// A round step for a linear axis from 0 to `high` with about four intervals.
double roundStep(double high) {
  const double raw = high / 4;
  const double decade = std::pow(10, std::floor(std::log10(raw)));
  for (const double m : {1.0, 2.0, 2.5, 5.0}) {
    if (m * decade >= raw) return m * decade;
  }
  return 10 * decade;
}

// A tick label with as many decimals as the step needs (0.25 needs two).
std::string seText(double value, double step) {
  const double exponent = std::floor(std::log10(step) + 1e-9);
  const bool quarter = std::fabs(step / std::pow(10, exponent) - 2.5) < 1e-9;
  const int decimals = std::max(0, -static_cast<int>(exponent) + (quarter ? 1 : 0));
  return fmt::format("{:.{}f}", value, decimals);
}

// A dot as a polygon: circles are not among the document builder's shapes,
// and sixteen sides look round at this size.
std::vector<double> dot(double x, double y) {
  std::vector<double> points;
  for (int i = 0; i < 16; ++i) {
    const double angle = 2 * std::numbers::pi * i / 16;
    points.push_back(x + kDotRadius * std::cos(angle));
    points.push_back(y + kDotRadius * std::sin(angle));
  }
  return points;
}

// The studies trim-and-fill added, hollow, each titled as the mirror image
// of its study.
void drawFilled(Svg& svg, const PooledStudies& data, const LogAxis& axis, double y0, double y1, double seMax) {
  for (const analysis::FilledStudy& f : data.filled) {
    svg.beginGroup(fmt::format("filled, mirror of {}: ORG {}, SE of ln ORG {:.4f}", data.labels[f.mirrorOf],
                               formatRatio(std::exp(f.lnOrg)), f.seLnOrg));
    svg.polygon(dot(axis.position(std::exp(f.lnOrg)), y0 + (y1 - y0) * f.seLnOrg / seMax),
                "fill:#fff;stroke:#000;stroke-width:1.2");
    svg.endGroup();
  }
}

}  // namespace

std::string funnelPlot(const PooledStudies& data) {
  const analysis::MetaResult& pooled = data.pooled;
  const std::size_t k = data.studies.size();
  const double centre = pooled.fixed.estimate;
  // The critical value of the pooled result's level, read off its own
  // fixed-effects interval rather than computed here.
  const double z = (pooled.fixed.upper - pooled.fixed.estimate) / pooled.fixed.se;

  // The SE axis: 0 at the top down to a round value at or beyond the largest SE.
  double largestSe = 0;
  for (const auto& study : data.studies) largestSe = std::max(largestSe, study.seLnOrg);
  const double step = roundStep(largestSe > 0 ? largestSe : 1);
  const double seMax = step * std::ceil(largestSe / step - 1e-9);

  // The ORG axis: every study, the whole region at seMax and 1.
  double low = std::exp(centre - z * seMax);
  double high = std::exp(centre + z * seMax);
  for (const auto& study : data.studies) {
    low = std::min(low, std::exp(study.lnOrg));
    high = std::max(high, std::exp(study.lnOrg));
  }
  for (const analysis::FilledStudy& f : data.filled) {
    low = std::min(low, std::exp(f.lnOrg));
    high = std::max(high, std::exp(f.lnOrg));
  }
  low = std::min(low, 1.0);
  high = std::max(high, 1.0);
  const std::vector<Tick> ticks = logTicks(low, high);
  const double x0 = kLeft;
  const double x1 = kLeft + kPlotWidth;
  const LogAxis axis{ticks.front().value, ticks.back().value, x0, x1};
  const double y0 = kTop;
  const double y1 = kTop + kPlotHeight;
  auto ySe = [&](double se) { return y0 + (y1 - y0) * se / seMax; };

  const double axisY = y1 + 8;
  const double noteY = axisY + 58;
  const double width = x1 + kMargin + 20;
  const double height = noteY + 16 + kMargin;
  Svg svg(width, height, kFont);

  svg.text(kMargin, kMargin + kFont, fmt::format("Funnel plot of {} {}", k, k == 1 ? "study" : "studies"),
           Anchor::Start, "font-weight:bold");
  svg.text(kMargin, y0 - 12, "SE of ln ORG", Anchor::Start);

  // The pseudo-confidence region, then the frame and grid over it.
  const double xc = axis.position(std::exp(centre));
  svg.polygon({axis.position(std::exp(centre - z * seMax)), y1, xc, y0,
               axis.position(std::exp(centre + z * seMax)), y1},
              "fill:#e6e6e6;stroke:#999;stroke-width:0.8");
  svg.line(x0, y0, x0, y1);
  for (double s = 0; s <= seMax * (1 + 1e-9); s += step) {
    const double y = ySe(s);
    svg.line(x0 - 5, y, x0, y);
    svg.text(x0 - 8, y + kFont * 0.35, seText(s, step), Anchor::End);
  }
  if (axis.contains(1)) {
    const double x = axis.position(1);
    svg.line(x, y0, x, y1, "stroke:#555;stroke-dasharray:4,3");
  }
  svg.line(xc, y0, xc, y1, "stroke:#000;stroke-width:1.2");

  for (std::size_t i = 0; i < k; ++i) {
    const analysis::StudyEstimate& study = data.studies[i];
    svg.beginGroup(fmt::format("{}: ORG {}, SE of ln ORG {:.4f}", data.labels[i], formatRatio(std::exp(study.lnOrg)),
                               study.seLnOrg));
    svg.polygon(dot(axis.position(std::exp(study.lnOrg)), ySe(study.seLnOrg)), "fill:#000;fill-opacity:0.75");
    svg.endGroup();
  }
  drawFilled(svg, data, axis, y0, y1, seMax);

  drawAxis(svg, axis, axisY, ticks, "Generalized odds ratio (log scale)");
  const std::string small = fmt::format("font-size:{}px", kSmallFont);
  svg.text(kMargin, noteY,
           fmt::format("Solid line: fixed-effects ORG {}; dashed line: ORG = 1;{}", formatRatio(std::exp(centre)),
                       data.filled.empty() ? "" : " hollow: filled by trim-and-fill;"),
           Anchor::Start, small);
  svg.text(kMargin, noteY + 16,
           fmt::format("shaded: pseudo {}% confidence region, ORG \u00d7 exp(\u00b1{:.2f} SE)", pooled.level, z),
           Anchor::Start, small);
  return svg.finish();
}

}  // namespace ploverix::plot
