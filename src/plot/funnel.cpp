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
  // Steps far from 1 in significant digits, not in long runs of zeros.
  if (step < 1e-3 || step >= 1e5) return value == 0 ? "0" : fmt::format("{:.3g}", value);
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

bool drawable(double lnOrg, double se) { return std::isfinite(lnOrg) && std::isfinite(se) && se > 0; }

// The studies trim-and-fill added, hollow, each titled as the mirror image
// of its study.
void drawFilled(Svg& svg, const PooledStudies& data, const LogAxis& axis, double y0, double y1, double seMax) {
  for (const analysis::FilledStudy& f : data.filled) {
    if (!drawable(f.lnOrg, f.seLnOrg) || f.mirrorOf >= data.labels.size()) continue;
    svg.beginGroup(fmt::format("filled, mirror of {}: ORG {}, SE of ln ORG {:.4f}", data.labels[f.mirrorOf],
                               formatRatio(std::exp(f.lnOrg)), f.seLnOrg));
    svg.polygon(dot(std::clamp(axis.position(std::exp(f.lnOrg)), axis.x0, axis.x1), y0 + (y1 - y0) * f.seLnOrg / seMax),
                "fill:#fff;stroke:#000;stroke-width:1.2");
    svg.endGroup();
  }
}

// The ORG axis: every study, the pseudo-confidence region at the largest SE
// and 1; the user's limits and ticks override it.
std::vector<Tick> funnelTicks(const PooledStudies& data, double centre, double halfWidth, const FigureOptions& options) {
  if (!options.at.empty() || options.xlim) {
    std::vector<double> values = options.at;
    if (options.xlim) values.insert(values.end(), {options.xlim->first, options.xlim->second});
    if (options.at.empty()) {
      for (const Tick& tick : logTicks(options.xlim->first, options.xlim->second))
        if (tick.value > options.xlim->first && tick.value < options.xlim->second) values.push_back(tick.value);
    }
    std::vector<Tick> ticks = ticksAt(values);
    if (ticks.size() >= 2) return ticks;
  }
  double low = 1, high = 1;
  const auto include = [&](double ln) {
    if (std::isfinite(ln)) {
      low = std::min(low, std::exp(ln));
      high = std::max(high, std::exp(ln));
    }
  };
  include(centre - halfWidth);
  include(centre + halfWidth);
  for (const auto& study : data.studies)
    if (drawable(study.lnOrg, study.seLnOrg)) include(study.lnOrg);
  for (const analysis::FilledStudy& f : data.filled) include(f.lnOrg);
  return logTicks(low, high);
}

// The pseudo-confidence region between y0 (SE 0) and y1 (seMax), clipped to
// the plot, then the SE axis, the line of no effect and the pooled estimate's
// line over it.
struct Region {
  double centre, z, seMax, step, y0, y1;
};

void drawRegion(Svg& svg, const LogAxis& axis, const Region& r) {
  const double xc = axis.position(std::exp(r.centre));
  svg.polygon(clipPolygon({axis.position(std::exp(r.centre - r.z * r.seMax)), r.y1, xc, r.y0,
                           axis.position(std::exp(r.centre + r.z * r.seMax)), r.y1},
                          axis.x0, axis.x1),
              "fill:#e6e6e6;stroke:#999;stroke-width:0.8");
  svg.line(axis.x0, r.y0, axis.x0, r.y1);
  for (int i = 0; i * r.step <= r.seMax * (1 + 1e-9) && i <= 10; ++i) {
    const double y = r.y0 + (r.y1 - r.y0) * i * r.step / r.seMax;
    svg.line(axis.x0 - 5, y, axis.x0, y);
    svg.text(axis.x0 - 8, y + kFont * 0.35, seText(i * r.step, r.step), Anchor::End);
  }
  if (axis.contains(1)) {
    const double x = axis.position(1);
    svg.line(x, r.y0, x, r.y1, "stroke:#555;stroke-dasharray:4,3");
  }
  if (axis.contains(std::exp(r.centre))) svg.line(xc, r.y0, xc, r.y1, "stroke:#000;stroke-width:1.2");
}

}  // namespace

Figure funnelPlot(const PooledStudies& data, const FigureOptions& options) {
  const analysis::MetaResult& pooled = data.pooled;
  const std::size_t k = data.studies.size();
  const double centre = std::isfinite(pooled.fixed.estimate) ? pooled.fixed.estimate : 0;
  // The critical value of the pooled result's level, read off its own
  // fixed-effects interval rather than computed here.
  double z = (pooled.fixed.upper - pooled.fixed.estimate) / pooled.fixed.se;
  if (!std::isfinite(z) || z <= 0) z = 1.959963984540054;

  // The SE axis: 0 at the top down to a round value at or beyond the largest SE.
  double largestSe = 0;
  std::size_t drawn = 0;
  for (const auto& study : data.studies) {
    if (!drawable(study.lnOrg, study.seLnOrg)) continue;
    largestSe = std::max(largestSe, study.seLnOrg);
    ++drawn;
  }
  for (const analysis::FilledStudy& f : data.filled)
    if (drawable(f.lnOrg, f.seLnOrg)) largestSe = std::max(largestSe, f.seLnOrg);
  const double step = roundStep(largestSe > 0 ? largestSe : 1);
  const double seMax = std::max(step, step * std::ceil((largestSe > 0 ? largestSe : 1) / step - 1e-9));

  const std::vector<Tick> ticks = funnelTicks(data, centre, z * seMax, options);
  const double x0 = kLeft;
  const double x1 = kLeft + kPlotWidth;
  const LogAxis axis{ticks.front().value, ticks.back().value, x0, x1};
  const double y0 = kTop;
  const double y1 = kTop + kPlotHeight;
  auto ySe = [&](double se) { return y0 + (y1 - y0) * se / seMax; };

  const double axisY = y1 + 8;
  const double noteY = axisY + 58;
  // Room on the right for half the last tick label.
  const double width = x1 + std::max(kMargin + 20, textWidth(ticks.back().label, kFont) / 2 + 4);
  const double height = noteY + 16 + kMargin;
  auto svg = std::make_shared<Svg>(width, height, kFont);

  std::string title = options.title.empty()
                          ? fmt::format("Funnel plot of {} {}", k, k == 1 ? "study" : "studies")
                          : options.title;
  if (drawn < k) title += fmt::format(" ({} without a finite SE not drawn)", k - drawn);
  svg->text(kMargin, kMargin + kFont, fitText(title, width - 2 * kMargin, kFont, true), Anchor::Start,
            "font-weight:bold");
  svg->text(kMargin, y0 - 12, "SE of ln ORG", Anchor::Start);

  drawRegion(*svg, axis, {centre, z, seMax, step, y0, y1});

  for (std::size_t i = 0; i < k; ++i) {
    const analysis::StudyEstimate& study = data.studies[i];
    if (!drawable(study.lnOrg, study.seLnOrg)) continue;
    svg->beginGroup(fmt::format("{}: ORG {}, SE of ln ORG {:.4f}", data.labels[i], formatRatio(std::exp(study.lnOrg)),
                                study.seLnOrg));
    svg->polygon(dot(std::clamp(axis.position(std::exp(study.lnOrg)), x0, x1), ySe(study.seLnOrg)),
                 "fill:#000;fill-opacity:0.75");
    svg->endGroup();
  }
  drawFilled(*svg, data, axis, y0, y1, seMax);

  drawAxis(*svg, axis, axisY, ticks, options.xlabel.empty() ? "Generalized odds ratio (log scale)" : options.xlabel);
  const std::string small = fmt::format("font-size:{}px", kSmallFont);
  svg->text(kMargin, noteY,
            fitText(fmt::format("Solid line: fixed-effects ORG {}; dashed line: ORG = 1;{}", formatRatio(std::exp(centre)),
                                data.filled.empty() ? "" : " hollow: filled by trim-and-fill;"),
                    width - 2 * kMargin, kSmallFont),
            Anchor::Start, small);
  svg->text(kMargin, noteY + 16,
            fitText(fmt::format("shaded: pseudo {}% confidence region, ORG \u00d7 exp(\u00b1{:.2f} SE)", pooled.level, z),
                    width - 2 * kMargin, kSmallFont),
            Anchor::Start, small);
  return Figure(std::move(svg));
}

}  // namespace ploverix::plot
