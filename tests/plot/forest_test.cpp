// The forest plot and its axis: round ticks that enclose the data, the rows
// and marks the plot must hold, text made safe for XML.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/analysis.h"
#include "plot/plot.h"
#include "plot/svg.h"

namespace ploverix::plot {
namespace {

using detail::logTicks;
using detail::Tick;

std::vector<std::string> labelsOf(const std::vector<Tick>& ticks) {
  std::vector<std::string> labels;
  for (const Tick& tick : ticks) labels.push_back(tick.label);
  return labels;
}

TEST(LogTicks, RoundValuesEnclosingTheRange) {
  struct Case {
    double low, high;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {0.707, 1.262, {"0.7", "0.8", "0.9", "1", "1.1", "1.2", "1.3"}},
      {0.5, 2, {"0.5", "0.7", "1", "1.5", "2"}},
      {0.3, 3, {"0.2", "0.5", "1", "2", "5"}},
      {0.1, 72.6, {"0.1", "1", "10", "100"}},
      {0.02, 500, {"0.01", "0.1", "1", "10", "100", "1000"}},
      // Within one decade the finest series gives more than eight ticks: they
      // stay (thinning decades once divided by zero here).
      {1, 1.975, {"1", "1.1", "1.2", "1.3", "1.4", "1.5", "1.6", "1.7", "1.8", "1.9", "2"}},
      // A single value still gets an axis.
      {1, 1, {"0.9", "1", "1.1"}},
      // Twenty decades: every fourth, 1 among them.
      {1e-10, 1e10, {"1e-12", "1e-08", "0.0001", "1", "10000", "1e+08", "1e+12"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.low) + " to " + std::to_string(c.high));
    const std::vector<Tick> ticks = logTicks(c.low, c.high);
    EXPECT_EQ(labelsOf(ticks), c.labels);
    EXPECT_LE(ticks.front().value, c.low);
    EXPECT_GE(ticks.back().value, c.high);
  }
}

// The automatic axis takes one more step of its series on a side where that
// shows more values whole, and no more than one.
TEST(LogTicks, OneMoreStepForValuesJustBeyond) {
  struct Case {
    double low, high;
    std::vector<double> shown;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {0.5, 2, {0.3}, {"0.3", "0.5", "0.7", "1", "1.5", "2"}},
      {0.5, 2, {0.29}, {"0.5", "0.7", "1", "1.5", "2"}},
      // One value within the step brings it in, a wider one beside it stays cut.
      {0.5, 2, {0.29, 0.31, 2.5, 9}, {"0.3", "0.5", "0.7", "1", "1.5", "2", "3"}},
      {0.3, 3, {0.15, 9}, {"0.1", "0.2", "0.5", "1", "2", "5", "10"}},
      {0.1, 72.6, {150}, {"0.1", "1", "10", "100", "1000"}},
      // Values on the axis, at its ends, or not positive: no step.
      {0.5, 2, {0.5, 0.6, 2, 0, -1, std::nan("")}, {"0.5", "0.7", "1", "1.5", "2"}},
      // Thinned decades step by their own stride.
      {1e-10, 1e10, {1e-15, 2e13}, {"1e-16", "1e-12", "1e-08", "0.0001", "1", "10000", "1e+08", "1e+12", "1e+16"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.low) + " to " + std::to_string(c.high));
    EXPECT_EQ(labelsOf(logTicks(c.low, c.high, c.shown)), c.labels);
  }
}

// Three studies, the second with an interval far beyond the others'.
struct Fixture {
  std::vector<std::string> labels = {"A <first> & \"best\"", "Wide", "C"};
  std::vector<analysis::StudyEstimate> studies;
  analysis::MetaResult pooled;

  Fixture() {
    const double orgs[] = {0.8, 1.5, 1.1};
    const double ses[] = {0.1, 3.0, 0.2};
    for (int i = 0; i < 3; ++i) {
      analysis::StudyEstimate s;
      s.org = orgs[i];
      s.lnOrg = std::log(orgs[i]);
      s.seLnOrg = ses[i];
      s.lower = std::exp(s.lnOrg - 1.96 * ses[i]);
      s.upper = std::exp(s.lnOrg + 1.96 * ses[i]);
      studies.push_back(s);
    }
    pooled.k = 3;
    pooled.fixed = {std::log(0.9), 0.08, std::log(0.78), std::log(1.04), -1.3, 0.19, INFINITY, {70, 1, 29}};
    pooled.random = {std::log(0.95), 0.1, std::log(0.78), std::log(1.15), -0.5, 0.6, INFINITY, {60, 5, 35}};
    pooled.tau2 = 0.01;
    pooled.prediction = analysis::MetaResult::Interval{std::log(0.5), std::log(1.8)};
    pooled.heterogeneity.Q = 2.5;
    pooled.heterogeneity.df = 2;
    pooled.heterogeneity.p = 0.29;
    pooled.heterogeneity.I2 = 20;
  }
  std::string plot() const { return forestPlot(PooledStudies{labels, studies, pooled}).svg(); }
};

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(ForestPlot, HoldsEveryRowAndMark) {
  Fixture f;
  const std::string svg = f.plot();
  // The background and one square per study.
  EXPECT_EQ(count(svg, "<rect "), 1u + 3);
  // The wide study's interval leaves the axis on both sides: two arrowheads;
  // the two diamonds.
  EXPECT_EQ(count(svg, "<polygon "), 2u + 2);
  EXPECT_NE(svg.find(">A &lt;first&gt; &amp; &quot;best&quot;</text>"), std::string::npos);
  EXPECT_NE(svg.find(">Prediction interval</text>"), std::string::npos);
  EXPECT_NE(svg.find(">0.80 [0.66, 0.97]</text>"), std::string::npos);
  EXPECT_NE(svg.find("Q = 2.50, df = 2, p = 0.2900; I\u00b2 = 20.0%; \u03c4\u00b2 = 0.0100 (DerSimonian-Laird)"),
            std::string::npos);
  EXPECT_NE(svg.find("stroke-dasharray:4,3"), std::string::npos);  // the line of no effect

  f.pooled.prediction.reset();
  EXPECT_EQ(f.plot().find("Prediction interval"), std::string::npos);
}

}  // namespace
}  // namespace ploverix::plot
