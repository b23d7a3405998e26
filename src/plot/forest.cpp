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
void axisRange(const ForestData& data, double& low, double& high) {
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

}  // namespace

std::string forestPlot(const ForestData& data, const ForestExtras& extras) {
  const analysis::MetaResult& pooled = data.pooled;
  const std::size_t k = data.studies.size();
  const std::string randomLabel = fmt::format("Random-effects model ({}{})", analysis::methodCode(pooled.method),
                                              pooled.hksj ? ", HKSJ" : "");
  const std::string ciHeader = fmt::format("ORG [{}% CI]", pooled.level);

  // Columns, from the widest text in each.
  // Bold text is about a tenth wider than the metrics.
  double labelWidth = std::max(textWidth("Study", kFont), 1.1 * textWidth(randomLabel, kFont));
  std::vector<std::string> labels(data.labels.begin(), data.labels.end());
  for (std::size_t i = 0; i < extras.marks.size() && i < labels.size(); ++i) labels[i] += extras.marks[i];
  for (const auto& label : labels) labelWidth = std::max(labelWidth, textWidth(label, kFont));
  for (const auto& diamond : extras.diamonds) labelWidth = std::max(labelWidth, 1.1 * textWidth(diamond.label, kFont));
  labelWidth = std::min(labelWidth, kLongestLabel);
  std::vector<std::string> ciTexts;
  double ciWidth = textWidth(ciHeader, kFont);
  for (const auto& study : data.studies) {
    ciTexts.push_back(intervalText(study.org, study.lower, study.upper));
    ciWidth = std::max(ciWidth, textWidth(ciTexts.back(), kFont));
  }
  const double pooledCiWidth =
      textWidth(intervalText(std::exp(pooled.random.estimate), std::exp(pooled.random.lower),
                             std::exp(pooled.random.upper)) + "  ",
                kFont);
  ciWidth = std::max(ciWidth, pooledCiWidth);
  const double weightWidth = std::max(textWidth("random", kFont), textWidth("100.0%", kFont));

  const double labelX = kMargin;
  const LogAxis axisFrame{1, 10, labelX + labelWidth + kGap, labelX + labelWidth + kGap + kPlotWidth};
  const double ciRight = axisFrame.x1 + kGap + ciWidth;
  const double fixedRight = ciRight + kGap + weightWidth;
  const double randomRight = fixedRight + kGap / 2 + weightWidth;
  double width = randomRight + kMargin;

  // Rows, top to bottom.
  const double headerTop = kMargin + kFont;
  const double headerBottom = headerTop + kRow;  // baseline of the second header line
  const double firstRow = headerBottom + kRow * 0.9;
  const double poolTop = firstRow + static_cast<double>(k) * kRow;
  const double fixedRow = poolTop + kRow * 0.6;
  const double randomRow = fixedRow + kRow;
  const double predictionRow = randomRow + kRow;
  const double firstExtraRow = (pooled.prediction ? predictionRow : randomRow) + kRow;
  const double axisY = firstExtraRow + (static_cast<double>(extras.diamonds.size()) - 1) * kRow + kRow * 0.8;

  // The heterogeneity line, in two lines when one would be wider than the plot.
  const analysis::Heterogeneity& h = pooled.heterogeneity;
  const std::string heterogeneity1 = fmt::format("Heterogeneity: Q = {}, df = {}, p {}; I\u00b2 = {}%", statText(h.Q, 2),
                                                 statText(h.df, 0), pText(h.p), statText(h.I2, 1));
  const std::string heterogeneity2 =
      fmt::format("\u03c4\u00b2 = {} ({}){}", statText(pooled.tau2, 4), analysis::methodName(pooled.method),
                  pooled.hksj ? "; random-effects interval by Hartung-Knapp-Sidik-Jonkman" : "");
  const bool oneLine = textWidth(heterogeneity1 + "; " + heterogeneity2, kSmallFont) <= width - 2 * kMargin;
  const double noteY = axisY + 58;
  const double extraNotesY = noteY + (oneLine ? 0 : kRow * 0.8) + kRow * 0.8;
  const double height = noteY + (oneLine ? 0 : kRow) + static_cast<double>(extras.notes.size()) * kRow * 0.8 + kMargin;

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
  const std::vector<Tick> ticks = logTicks(low, high);
  const LogAxis axis{ticks.front().value, ticks.back().value, axisFrame.x0, axisFrame.x1};

  Svg svg(width, height, kFont);

  // Headers.
  const std::string bold = "font-weight:bold";
  svg.text(labelX, headerBottom, "Study", Anchor::Start, bold);
  svg.text(ciRight, headerBottom, ciHeader, Anchor::End, bold);
  svg.text((fixedRight - weightWidth + randomRight) / 2, headerTop, "Weight", Anchor::Middle, bold);
  svg.text(fixedRight, headerBottom, "fixed", Anchor::End, bold);
  svg.text(randomRight, headerBottom, "random", Anchor::End, bold);
  svg.line(labelX, headerBottom + 6, randomRight, headerBottom + 6, "stroke:#000;stroke-width:0.8");

  // The line of no effect, under everything drawn on the axis.
  if (axis.contains(1)) {
    const double x = axis.position(1);
    svg.line(x, headerBottom + 6, x, axisY, "stroke:#555;stroke-dasharray:4,3");
  }

  // One row per study; squares by inverse-variance (fixed-effects) weight.
  double heaviest = 0;
  for (std::size_t i = 0; i < k; ++i) heaviest = std::max(heaviest, pooled.fixed.weights[i]);
  for (std::size_t i = 0; i < k; ++i) {
    const auto& study = data.studies[i];
    const double y = firstRow + static_cast<double>(i) * kRow;
    const double mid = y - kFont * 0.35;
    svg.beginGroup(fmt::format("{}: ORG {}, weight {} fixed, {} random", labels[i], ciTexts[i],
                               weightText(pooled.fixed.weights[i]), weightText(pooled.random.weights[i])));
    svg.text(labelX, y, fitText(labels[i], labelWidth, kFont));
    drawInterval(svg, axis, study.lower, study.upper, mid, "stroke:#000;stroke-width:1.2");
    const double share = heaviest > 0 ? pooled.fixed.weights[i] / heaviest : 1;
    const double side = std::max(kSmallestSquare, kLargestSquare * std::sqrt(std::max(share, 0.0)));
    const double x = axis.position(study.org);
    svg.rect(x - side / 2, mid - side / 2, side, side, "fill:#000");
    svg.text(ciRight, y, ciTexts[i], Anchor::End);
    svg.text(fixedRight, y, weightText(pooled.fixed.weights[i]), Anchor::End);
    svg.text(randomRight, y, weightText(pooled.random.weights[i]), Anchor::End);
    svg.endGroup();
  }

  // The pooled estimates.
  svg.line(labelX, poolTop - kRow * 0.35, randomRight, poolTop - kRow * 0.35, "stroke:#000;stroke-width:0.8");
  const auto pooledRow = [&](double y, const std::string& label, const analysis::PooledEstimate& estimate,
                             std::string_view style) {
    const double org = std::exp(estimate.estimate);
    const double lower = std::exp(estimate.lower);
    const double upper = std::exp(estimate.upper);
    const std::string text = intervalText(org, lower, upper);
    svg.beginGroup(label + ": ORG " + text);
    svg.text(labelX, y, label, Anchor::Start, bold);
    drawDiamond(svg, axis, org, lower, upper, y - kFont * 0.35, style);
    svg.text(ciRight, y, text, Anchor::End, bold);
    svg.text(fixedRight, y, style == "fill:#000" ? "100%" : "", Anchor::End);
    svg.text(randomRight, y, style == "fill:#000" ? "" : "100%", Anchor::End);
    svg.endGroup();
  };
  pooledRow(fixedRow, "Fixed-effects model", pooled.fixed, "fill:#000");
  pooledRow(randomRow, randomLabel, pooled.random, "fill:#666;stroke:#000");
  if (pooled.prediction) {
    const double lower = std::exp(pooled.prediction->lower);
    const double upper = std::exp(pooled.prediction->upper);
    const double y = predictionRow;
    const double mid = y - kFont * 0.35;
    const std::string text = "[" + formatRatio(lower) + ", " + formatRatio(upper) + "]";
    svg.beginGroup("Prediction interval: " + text);
    svg.text(labelX, y, "Prediction interval");
    drawInterval(svg, axis, lower, upper, mid, "stroke:#000;stroke-width:1.2;stroke-dasharray:5,3");
    for (const double value : {lower, upper}) {
      if (axis.contains(value)) svg.line(axis.position(value), mid - 4, axis.position(value), mid + 4);
    }
    svg.text(ciRight, y, text, Anchor::End);
    svg.endGroup();
  }

  for (std::size_t d = 0; d < extras.diamonds.size(); ++d) {
    const ForestExtras::Diamond& diamond = extras.diamonds[d];
    const double y = firstExtraRow + static_cast<double>(d) * kRow;
    const std::string text =
        intervalText(std::exp(diamond.estimate), std::exp(diamond.lower), std::exp(diamond.upper));
    svg.beginGroup(diamond.label + ": ORG " + text);
    svg.text(labelX, y, fitText(diamond.label, labelWidth, kFont), Anchor::Start, "font-style:italic");
    drawDiamond(svg, axis, std::exp(diamond.estimate), std::exp(diamond.lower), std::exp(diamond.upper),
                y - kFont * 0.35, "fill:#fff;stroke:#000");
    svg.text(ciRight, y, text, Anchor::End);
    svg.endGroup();
  }

  drawAxis(svg, axis, axisY, ticks, "Generalized odds ratio (log scale)");

  const std::string small = "font-size:" + fmt::format("{}", kSmallFont) + "px";
  if (oneLine) {
    svg.text(labelX, noteY, heterogeneity1 + "; " + heterogeneity2, Anchor::Start, small);
  } else {
    svg.text(labelX, noteY, heterogeneity1 + ";", Anchor::Start, small);
    svg.text(labelX, noteY + kRow * 0.8, heterogeneity2, Anchor::Start, small);
  }
  for (std::size_t n = 0; n < extras.notes.size(); ++n) {
    svg.text(labelX, extraNotesY + static_cast<double>(n) * kRow * 0.8, extras.notes[n], Anchor::Start, small);
  }
  (void)width;
  return svg.finish();
}

}  // namespace ploverix::plot
