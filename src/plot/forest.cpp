// The forest plot.
#include <algorithm>
#include <cmath>
#include <limits>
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
constexpr double kRow = 20;        // height of a row
constexpr double kMargin = 14;
constexpr double kGap = 18;        // between columns
constexpr double kPlotWidth = 300;  // the axis
constexpr double kLongestLabel = 220;
constexpr double kLargestSquare = 14;  // side of the heaviest study's square
constexpr double kSmallestSquare = 3;
constexpr double kDiamondHalfHeight = 6;

std::string intervalText(double org, double lower, double upper) {
  return formatRatio(org) + " [" + formatRatio(lower) + ", " + formatRatio(upper) + "]";
}

std::string weightText(double percent) { return std::isfinite(percent) ? fmt::format("{:.1f}%", percent) : ""; }

// A statistic for the heterogeneity line: a few significant digits.
std::string statText(double value, int decimals) {
  if (std::isnan(value)) return "NA";
  return fmt::format("{:.{}f}", value, decimals);
}

std::string pText(double p) {
  if (std::isnan(p)) return "NA";
  if (p < 0.0001) return "< 0.0001";
  return "= " + fmt::format("{:.4f}", p);
}

// The range the axis must show: every point estimate, the pooled intervals,
// the prediction interval and 1; study limits beyond a threefold margin
// around that range are cut off by the axis and drawn as arrows.
void axisRange(const PooledStudies& data, double& low, double& high) {
  low = 1;
  high = 1;
  const auto include = [&](double value, double& lo, double& hi) {
    if (std::isfinite(value) && value > 0) {
      lo = std::min(lo, value);
      hi = std::max(hi, value);
    }
  };
  for (const auto& study : data.studies) include(study.org, low, high);
  const analysis::MetaResult& pooled = data.pooled;
  for (const double value : {pooled.fixed.lower, pooled.fixed.upper, pooled.random.lower, pooled.random.upper}) {
    include(std::exp(value), low, high);
  }
  if (pooled.prediction) {
    include(std::exp(pooled.prediction->lower), low, high);
    include(std::exp(pooled.prediction->upper), low, high);
  }
  double outerLow = low;
  double outerHigh = high;
  for (const auto& study : data.studies) {
    include(study.lower, outerLow, outerHigh);
    include(study.upper, outerLow, outerHigh);
  }
  constexpr double kAxisMargin = 3;
  low = std::max(outerLow, low / kAxisMargin);
  high = std::min(outerHigh, high * kAxisMargin);
}

// A horizontal interval at y, clipped to the axis, with an arrowhead where it
// leaves it.
void drawInterval(Svg& svg, const LogAxis& axis, double lower, double upper, double y, std::string_view style) {
  const bool leftCut = !(lower >= axis.lower);
  const bool rightCut = !(upper <= axis.upper);
  const double x1 = leftCut ? axis.x0 : axis.position(lower);
  const double x2 = rightCut ? axis.x1 : axis.position(upper);
  svg.line(x1, y, x2, y, style);
  constexpr double kArrow = 6;
  if (leftCut) svg.polygon({axis.x0, y, axis.x0 + kArrow, y - kArrow / 2, axis.x0 + kArrow, y + kArrow / 2});
  if (rightCut) svg.polygon({axis.x1, y, axis.x1 - kArrow, y - kArrow / 2, axis.x1 - kArrow, y + kArrow / 2});
}

void drawDiamond(Svg& svg, const LogAxis& axis, double estimate, double lower, double upper, double y,
                 std::string_view style) {
  const double xl = axis.position(std::max(lower, axis.lower));
  const double xu = axis.position(std::min(upper, axis.upper));
  const double xm = axis.position(estimate);
  svg.polygon({xl, y, xm, y - kDiamondHalfHeight, xu, y, xm, y + kDiamondHalfHeight}, style);
}

// Where everything of a forest plot goes: the texts of its columns, the x of
// each column, the y of each row, the axis and the size of the page.
struct Layout {
  std::vector<std::string> labels;  // with the marks of the checks
  std::vector<std::string> ciTexts;
  std::string randomLabel;
  std::string ciHeader;
  std::string heterogeneity1;
  std::string heterogeneity2;
  bool oneLine = true;  // the heterogeneity on one line
  double labelWidth = 0, weightWidth = 0;
  double labelX = kMargin, ciRight = 0, fixedRight = 0, randomRight = 0, width = 0;
  double headerTop = 0, headerBottom = 0, firstRow = 0, poolTop = 0, fixedRow = 0, randomRow = 0;
  double predictionRow = 0, firstExtraRow = 0, axisY = 0, noteY = 0, extraNotesY = 0, height = 0;
  std::vector<Tick> ticks;
  LogAxis axis{1, 10, 0, 0};
};

// Columns, from the widest text in each.
void layOutColumns(Layout& l, const PooledStudies& data, const ForestExtras& extras) {
  const analysis::MetaResult& pooled = data.pooled;
  l.randomLabel = fmt::format("Random-effects model ({}{})", analysis::methodCode(pooled.method),
                              pooled.hksj ? ", HKSJ" : "");
  l.ciHeader = fmt::format("ORG [{}% CI]", pooled.level);
  // Bold text is about a tenth wider than the metrics.
  double labelWidth = std::max(textWidth("Study", kFont), 1.1 * textWidth(l.randomLabel, kFont));
  l.labels.assign(data.labels.begin(), data.labels.end());
  for (std::size_t i = 0; i < extras.marks.size() && i < l.labels.size(); ++i) l.labels[i] += extras.marks[i];
  for (const auto& label : l.labels) labelWidth = std::max(labelWidth, textWidth(label, kFont));
  for (const auto& diamond : extras.diamonds) labelWidth = std::max(labelWidth, 1.1 * textWidth(diamond.label, kFont));
  l.labelWidth = std::min(labelWidth, kLongestLabel);
  double ciWidth = textWidth(l.ciHeader, kFont);
  for (const auto& study : data.studies) {
    l.ciTexts.push_back(intervalText(study.org, study.lower, study.upper));
    ciWidth = std::max(ciWidth, textWidth(l.ciTexts.back(), kFont));
  }
  const double pooledCiWidth =
      textWidth(intervalText(std::exp(pooled.random.estimate), std::exp(pooled.random.lower),
                             std::exp(pooled.random.upper)) + "  ",
                kFont);
  ciWidth = std::max(ciWidth, pooledCiWidth);
  l.weightWidth = std::max(textWidth("random", kFont), textWidth("100.0%", kFont));
  l.axis.x0 = l.labelX + l.labelWidth + kGap;
  l.axis.x1 = l.axis.x0 + kPlotWidth;
  l.ciRight = l.axis.x1 + kGap + ciWidth;
  l.fixedRight = l.ciRight + kGap + l.weightWidth;
  l.randomRight = l.fixedRight + kGap / 2 + l.weightWidth;
  l.width = l.randomRight + kMargin;
}

// Rows, top to bottom, and the heterogeneity line, in two lines when one
// would be wider than the plot.
void layOutRows(Layout& l, const PooledStudies& data, const ForestExtras& extras) {
  const analysis::MetaResult& pooled = data.pooled;
  l.headerTop = kMargin + kFont;
  l.headerBottom = l.headerTop + kRow;  // baseline of the second header line
  l.firstRow = l.headerBottom + kRow * 0.9;
  l.poolTop = l.firstRow + static_cast<double>(data.studies.size()) * kRow;
  l.fixedRow = l.poolTop + kRow * 0.6;
  l.randomRow = l.fixedRow + kRow;
  l.predictionRow = l.randomRow + kRow;
  l.firstExtraRow = (pooled.prediction ? l.predictionRow : l.randomRow) + kRow;
  l.axisY = l.firstExtraRow + (static_cast<double>(extras.diamonds.size()) - 1) * kRow + kRow * 0.8;
  const analysis::Heterogeneity& h = pooled.heterogeneity;
  l.heterogeneity1 = fmt::format("Heterogeneity: Q = {}, df = {}, p {}; I\u00b2 = {}%", statText(h.Q, 2),
                                 statText(h.df, 0), pText(h.p), statText(h.I2, 1));
  l.heterogeneity2 =
      fmt::format("\u03c4\u00b2 = {} ({}){}", statText(pooled.tau2, 4), analysis::methodName(pooled.method),
                  pooled.hksj ? "; random-effects interval by Hartung-Knapp-Sidik-Jonkman" : "");
  l.oneLine = textWidth(l.heterogeneity1 + "; " + l.heterogeneity2, kSmallFont) <= l.width - 2 * kMargin;
  l.noteY = l.axisY + 58;
  l.extraNotesY = l.noteY + (l.oneLine ? 0 : kRow * 0.8) + kRow * 0.8;
  l.height = l.noteY + (l.oneLine ? 0 : kRow) + static_cast<double>(extras.notes.size()) * kRow * 0.8 + kMargin;
}

Layout layOut(const PooledStudies& data, const ForestExtras& extras) {
  Layout l;
  layOutColumns(l, data, extras);
  layOutRows(l, data, extras);
  double low = 1;
  double high = 1;
  axisRange(data, low, high);
  for (const auto& diamond : extras.diamonds) {
    for (const double value : {diamond.lower, diamond.upper}) {
      if (std::isfinite(value)) {
        low = std::min(low, std::exp(value));
        high = std::max(high, std::exp(value));
      }
    }
  }
  l.ticks = logTicks(low, high);
  l.axis.lower = l.ticks.front().value;
  l.axis.upper = l.ticks.back().value;
  return l;
}

const std::string kBold = "font-weight:bold";

// The headers, and the line of no effect under everything drawn on the axis.
void drawHeaders(Svg& svg, const Layout& l) {
  svg.text(l.labelX, l.headerBottom, "Study", Anchor::Start, kBold);
  svg.text(l.ciRight, l.headerBottom, l.ciHeader, Anchor::End, kBold);
  svg.text((l.fixedRight - l.weightWidth + l.randomRight) / 2, l.headerTop, "Weight", Anchor::Middle, kBold);
  svg.text(l.fixedRight, l.headerBottom, "fixed", Anchor::End, kBold);
  svg.text(l.randomRight, l.headerBottom, "random", Anchor::End, kBold);
  svg.line(l.labelX, l.headerBottom + 6, l.randomRight, l.headerBottom + 6, "stroke:#000;stroke-width:0.8");
  if (l.axis.contains(1)) {
    const double x = l.axis.position(1);
    svg.line(x, l.headerBottom + 6, x, l.axisY, "stroke:#555;stroke-dasharray:4,3");
  }
}

// One row per study; squares by inverse-variance (fixed-effects) weight.
void drawStudies(Svg& svg, const Layout& l, const PooledStudies& data) {
  const analysis::MetaResult& pooled = data.pooled;
  const std::size_t k = data.studies.size();
  double heaviest = 0;
  for (std::size_t i = 0; i < k; ++i) heaviest = std::max(heaviest, pooled.fixed.weights[i]);
  for (std::size_t i = 0; i < k; ++i) {
    const auto& study = data.studies[i];
    const double y = l.firstRow + static_cast<double>(i) * kRow;
    const double mid = y - kFont * 0.35;
    svg.beginGroup(fmt::format("{}: ORG {}, weight {} fixed, {} random", l.labels[i], l.ciTexts[i],
                               weightText(pooled.fixed.weights[i]), weightText(pooled.random.weights[i])));
    svg.text(l.labelX, y, fitText(l.labels[i], l.labelWidth, kFont));
    drawInterval(svg, l.axis, study.lower, study.upper, mid, "stroke:#000;stroke-width:1.2");
    const double share = heaviest > 0 ? pooled.fixed.weights[i] / heaviest : 1;
    const double side = std::max(kSmallestSquare, kLargestSquare * std::sqrt(std::max(share, 0.0)));
    const double x = l.axis.position(study.org);
    svg.rect(x - side / 2, mid - side / 2, side, side, "fill:#000");
    svg.text(l.ciRight, y, l.ciTexts[i], Anchor::End);
    svg.text(l.fixedRight, y, weightText(pooled.fixed.weights[i]), Anchor::End);
    svg.text(l.randomRight, y, weightText(pooled.random.weights[i]), Anchor::End);
    svg.endGroup();
  }
}

// A pooled estimate's row: its diamond, its interval and the 100% of its
// model's weight column.
void drawPooledRow(Svg& svg, const Layout& l, double y, const std::string& label,
                   const analysis::PooledEstimate& estimate, bool fixedModel) {
  const std::string_view style = fixedModel ? "fill:#000" : "fill:#666;stroke:#000";
  const double org = std::exp(estimate.estimate);
  const double lower = std::exp(estimate.lower);
  const double upper = std::exp(estimate.upper);
  const std::string text = intervalText(org, lower, upper);
  svg.beginGroup(label + ": ORG " + text);
  svg.text(l.labelX, y, label, Anchor::Start, kBold);
  drawDiamond(svg, l.axis, org, lower, upper, y - kFont * 0.35, style);
  svg.text(l.ciRight, y, text, Anchor::End, kBold);
  svg.text(l.fixedRight, y, fixedModel ? "100%" : "", Anchor::End);
  svg.text(l.randomRight, y, fixedModel ? "" : "100%", Anchor::End);
  svg.endGroup();
}

void drawPooled(Svg& svg, const Layout& l, const analysis::MetaResult& pooled) {
  svg.line(l.labelX, l.poolTop - kRow * 0.35, l.randomRight, l.poolTop - kRow * 0.35, "stroke:#000;stroke-width:0.8");
  drawPooledRow(svg, l, l.fixedRow, "Fixed-effects model", pooled.fixed, true);
  drawPooledRow(svg, l, l.randomRow, l.randomLabel, pooled.random, false);
  if (!pooled.prediction) return;
  const double lower = std::exp(pooled.prediction->lower);
  const double upper = std::exp(pooled.prediction->upper);
  const double y = l.predictionRow;
  const double mid = y - kFont * 0.35;
  const std::string text = "[" + formatRatio(lower) + ", " + formatRatio(upper) + "]";
  svg.beginGroup("Prediction interval: " + text);
  svg.text(l.labelX, y, "Prediction interval");
  drawInterval(svg, l.axis, lower, upper, mid, "stroke:#000;stroke-width:1.2;stroke-dasharray:5,3");
  for (const double value : {lower, upper}) {
    if (l.axis.contains(value)) svg.line(l.axis.position(value), mid - 4, l.axis.position(value), mid + 4);
  }
  svg.text(l.ciRight, y, text, Anchor::End);
  svg.endGroup();
}

void drawDiamonds(Svg& svg, const Layout& l, const ForestExtras& extras) {
  for (std::size_t d = 0; d < extras.diamonds.size(); ++d) {
    const ForestExtras::Diamond& diamond = extras.diamonds[d];
    const double y = l.firstExtraRow + static_cast<double>(d) * kRow;
    const std::string text =
        intervalText(std::exp(diamond.estimate), std::exp(diamond.lower), std::exp(diamond.upper));
    svg.beginGroup(diamond.label + ": ORG " + text);
    svg.text(l.labelX, y, fitText(diamond.label, l.labelWidth, kFont), Anchor::Start, "font-style:italic");
    drawDiamond(svg, l.axis, std::exp(diamond.estimate), std::exp(diamond.lower), std::exp(diamond.upper),
                y - kFont * 0.35, "fill:#fff;stroke:#000");
    svg.text(l.ciRight, y, text, Anchor::End);
    svg.endGroup();
  }
}

// The heterogeneity line and the checks' notes at the foot.
void drawNotes(Svg& svg, const Layout& l, const ForestExtras& extras) {
  const std::string small = "font-size:" + fmt::format("{}", kSmallFont) + "px";
  if (l.oneLine) {
    svg.text(l.labelX, l.noteY, l.heterogeneity1 + "; " + l.heterogeneity2, Anchor::Start, small);
  } else {
    svg.text(l.labelX, l.noteY, l.heterogeneity1 + ";", Anchor::Start, small);
    svg.text(l.labelX, l.noteY + kRow * 0.8, l.heterogeneity2, Anchor::Start, small);
  }
  for (std::size_t n = 0; n < extras.notes.size(); ++n) {
    svg.text(l.labelX, l.extraNotesY + static_cast<double>(n) * kRow * 0.8, extras.notes[n], Anchor::Start, small);
  }
}

}  // namespace

std::string forestPlot(const PooledStudies& data, const ForestExtras& extras) {
  const Layout layout = layOut(data, extras);
  Svg svg(layout.width, layout.height, kFont);
  drawHeaders(svg, layout);
  drawStudies(svg, layout, data);
  drawPooled(svg, layout, data.pooled);
  drawDiamonds(svg, layout, extras);
  drawAxis(svg, layout.axis, layout.axisY, layout.ticks, "Generalized odds ratio (log scale)");
  drawNotes(svg, layout, extras);
  return svg.finish();
}

}  // namespace ploverix::plot
