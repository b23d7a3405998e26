// Generated result sets, extremes included, drawn by every plot of a
// meta-analysis: each SVG must be well-formed XML with every mark inside the
// canvas, no two text boxes overlapping (widths from the font's metrics) and
// strictly increasing axis ticks.
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/analysis.h"
#include "plot/plot.h"
#include "plot/svg.h"
#include "svgcheck.h"

namespace ploverix::plot {
namespace {

constexpr int kSets = 5000;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One generated result set, with storage for the views PooledStudies takes.
struct ResultSet {
  std::vector<std::string> labels;
  std::vector<analysis::StudyEstimate> studies;
  analysis::MetaResult pooled;
  std::vector<analysis::FilledStudy> filled;
  analysis::SubgroupAnalysis subgroups;
  bool withSubgroups = false;
  std::vector<analysis::MetaResult> sensitivity;
  ForestExtras extras;
  FigureOptions options;
};

class Generator {
 public:
  explicit Generator(unsigned seed) : random_(seed) {}

  double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random_); }
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
  bool chance(double p) { return uniform(0, 1) < p; }

  // ln ORG: mostly realistic, sometimes anywhere from 1e-6 to 1e6, or not finite.
  double lnOrg() {
    if (chance(0.02)) return std::vector<double>{kInf, -kInf, kNaN, 0}[below(4)];
    if (chance(0.15)) return uniform(std::log(1e-6), std::log(1e6));
    return uniform(std::log(0.8), std::log(1.5));
  }
  double se() {
    if (chance(0.03)) return std::vector<double>{0, kInf, kNaN, 1e-12, 1e3}[below(5)];
    if (chance(0.15)) return uniform(0.001, 5);
    return uniform(0.03, 0.6);
  }
  std::string label() {
    static const std::vector<std::string> kPieces = {
        "Smith", " 2004", "李", "研究", "Ünal", "&<>\"'", "\x01", "\xff", "\xe4\xb8", "Gómez-Ñ", " ",
        "WWWWWWWWWW", "e\u0301", "\U0001F600", "ﾃｽﾄ", "Ω", "Study with a rather long name indeed"};
    std::string text;
    const std::size_t n = 1 + below(chance(0.1) ? 12 : 3);
    for (std::size_t i = 0; i < n; ++i) text += kPieces[below(kPieces.size())];
    return text;
  }
  analysis::PooledEstimate pooledEstimate(std::size_t k) {
    analysis::PooledEstimate e;
    e.estimate = lnOrg();
    const double half = 1.96 * se();
    e.se = half / 1.96;
    e.lower = e.estimate - half;
    e.upper = e.estimate + half;
    double total = 0;
    for (std::size_t i = 0; i < k; ++i) total += e.weights.emplace_back(uniform(0, 1));
    for (double& w : e.weights) w = chance(0.01) ? kNaN : 100 * w / total;
    return e;
  }
  analysis::MetaResult result(std::size_t k) {
    analysis::MetaResult r;
    r.k = k;
    r.level = chance(0.1) ? 99.99999 : 95;
    r.fixed = pooledEstimate(k);
    r.random = pooledEstimate(k);
    r.method = static_cast<analysis::Tau2Method>(below(3));
    r.hksj = chance(0.3);
    r.tau2 = chance(0.05) ? 1e12 : uniform(0, 0.5);
    if (k >= 3 && chance(0.7)) r.prediction = analysis::MetaResult::Interval{lnOrg() - 2, lnOrg() + 2};
    r.heterogeneity.Q = chance(0.05) ? 1e15 : uniform(0, 100);
    r.heterogeneity.df = static_cast<double>(k) - 1;
    r.heterogeneity.p = chance(0.05) ? kNaN : uniform(0, 1);
    r.heterogeneity.I2 = uniform(0, 100);
    r.heterogeneity.estimable = k > 1;
    return r;
  }
  std::size_t studyCount() {
    if (chance(0.01)) return 100 + below(200);
    return 1 + below(chance(0.2) ? 60 : 12);
  }
  ResultSet set();

 private:
  std::mt19937 random_;
};

void addSubgroups(Generator& g, ResultSet& s) {
  const std::size_t k = s.studies.size();
  const std::size_t groups = 1 + g.below(std::min<std::size_t>(k, 5));
  s.subgroups.members.assign(groups, {});
  for (std::size_t i = 0; i < k; ++i) s.subgroups.members[i < groups ? i : g.below(groups)].push_back(i);
  for (std::size_t j = 0; j < groups; ++j) {
    s.subgroups.names.push_back(g.label());
    s.subgroups.fits.push_back(g.result(s.subgroups.members[j].size()));
  }
  s.subgroups.random = {g.uniform(0, 30), static_cast<double>(groups - 1), g.uniform(0, 1)};
  s.withSubgroups = true;
}

void addOptions(Generator& g, FigureOptions& o) {
  if (g.chance(0.1)) o.xlim = std::make_pair(std::exp(g.lnOrg() - 1), std::exp(g.lnOrg() + 1));
  if (o.xlim && !(o.xlim->first > 0 && o.xlim->first < o.xlim->second && std::isfinite(o.xlim->second))) o.xlim.reset();
  if (g.chance(0.1)) {
    for (std::size_t n = 2 + g.below(8); n > 0; --n) o.at.push_back(std::exp(g.uniform(-5, 5)));
  }
  if (g.chance(0.1)) o.title = g.label() + " " + g.label() + " " + g.label();
  if (g.chance(0.1)) o.xlabel = g.label() + " " + g.label();
  o.sort = static_cast<FigureOptions::Sort>(g.below(4));
}

ResultSet Generator::set() {
  ResultSet s;
  const std::size_t k = studyCount();
  for (std::size_t i = 0; i < k; ++i) {
    s.labels.push_back(label());
    analysis::StudyEstimate e;
    e.lnOrg = lnOrg();
    e.seLnOrg = se();
    e.org = std::exp(e.lnOrg);
    e.lower = std::exp(e.lnOrg - 1.96 * e.seLnOrg);
    e.upper = std::exp(e.lnOrg + 1.96 * e.seLnOrg);
    s.studies.push_back(e);
  }
  s.pooled = result(k);
  if (k >= 3 && chance(0.2)) {
    for (std::size_t n = 1 + below(k); n > 0; --n) s.filled.push_back({lnOrg(), se(), below(k)});
  }
  if (chance(0.3)) addSubgroups(*this, s);
  for (std::size_t i = 0; i < k; ++i) s.sensitivity.push_back(result(k > 1 ? k - 1 : 1));
  if (chance(0.2)) {
    for (std::size_t i = 0; i < k; ++i) s.extras.marks.push_back(chance(0.3) ? " \u2020" : "");
    s.extras.diamonds.push_back({label(), lnOrg(), lnOrg() - 1, lnOrg() + 1});
    s.extras.notes.push_back("Egger's test: " + label() + " " + label() + " " + label() + " " + label());
  }
  addOptions(*this, s.options);
  return s;
}

struct Box {
  double left, right, top, bottom;
  std::string text;
};

double attribute(const testing::Element& e, const std::string& name, bool& ok) {
  const auto it = e.attributes.find(name);
  if (it == e.attributes.end()) {
    ok = false;
    return 0;
  }
  const std::vector<double> values = testing::numbers(it->second, ok);
  ok = ok && values.size() == 1;
  return ok ? values[0] : 0;
}

// The box of a text element from the font's metrics: ascent 0.905 and
// descent 0.212 of the font size (Liberation Sans).
Box textBox(const testing::Element& e, double fontSize, bool& ok) {
  const double x = attribute(e, "x", ok);
  const double y = attribute(e, "y", ok);
  const std::string style = e.attributes.count("style") ? e.attributes.at("style") : "";
  double size = fontSize;
  const std::size_t at = style.find("font-size:");
  if (at != std::string::npos) size = std::strtod(style.c_str() + at + 10, nullptr);
  const double width = detail::textWidth(e.text, size, style.find("font-weight:bold") != std::string::npos);
  const std::string anchor = e.attributes.count("text-anchor") ? e.attributes.at("text-anchor") : "start";
  const double left = anchor == "end" ? x - width : anchor == "middle" ? x - width / 2 : x;
  return {left, left + width, y - 0.905 * size, y + 0.212 * size, e.text};
}

// Every check of one document; an empty string when all hold.
std::string checkDocument(const std::string& svg) {
  std::string error;
  const std::vector<testing::Element> elements = testing::parseSvg(svg, error);
  if (!error.empty()) return "not well formed: " + error;
  bool ok = true;
  const double width = attribute(elements.at(0), "width", ok);
  const double height = attribute(elements.at(0), "height", ok);
  const double fontSize = attribute(elements.at(0), "font-size", ok);
  if (!ok) return "the root's size";
  const auto inside = [&](double x, double y) { return x >= -0.01 && x <= width + 0.01 && y >= -0.01 && y <= height + 0.01; };
  std::vector<Box> boxes;
  std::vector<double> tickXs;
  for (const testing::Element& e : elements) {
    std::vector<double> p;
    if (e.name == "line") {
      p = {attribute(e, "x1", ok), attribute(e, "y1", ok), attribute(e, "x2", ok), attribute(e, "y2", ok)};
      if (p[0] == p[2] && std::fabs(p[3] - p[1] - 5) < 1e-9) tickXs.push_back(p[0]);
    } else if (e.name == "rect") {
      const double x = attribute(e, "x", ok), y = attribute(e, "y", ok);
      p = {x, y, x + attribute(e, "width", ok), y + attribute(e, "height", ok)};
    } else if (e.name == "polygon") {
      p = testing::numbers(e.attributes.count("points") ? e.attributes.at("points") : "", ok);
    } else if (e.name == "text") {
      const Box b = textBox(e, fontSize, ok);
      boxes.push_back(b);
      p = {b.left, b.top, b.right, b.bottom};
    }
    if (!ok) return "a mark without finite coordinates: <" + e.name + ">";
    for (std::size_t i = 0; i + 1 < p.size(); i += 2)
      if (!inside(p[i], p[i + 1]))
        return "<" + e.name + "> outside the canvas at " + std::to_string(p[i]) + "," + std::to_string(p[i + 1]) + ": '" + e.text + "'";
  }
  for (std::size_t i = 1; i < tickXs.size(); ++i)
    if (!(tickXs[i] > tickXs[i - 1])) return "ticks not strictly increasing";
  std::sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.top < b.top; });
  constexpr double kTolerance = 0.05;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    for (std::size_t j = i + 1; j < boxes.size() && boxes[j].top < boxes[i].bottom - kTolerance; ++j) {
      if (boxes[j].left < boxes[i].right - kTolerance && boxes[i].left < boxes[j].right - kTolerance)
        return "overlapping text: '" + boxes[i].text + "' and '" + boxes[j].text + "'";
    }
  }
  return {};
}

PooledStudies studiesOf(const ResultSet& s) {
  return PooledStudies{s.labels, s.studies, s.pooled, s.filled, s.withSubgroups ? &s.subgroups : nullptr};
}

TEST(PlotProperties, ForestPlots) {
  Generator g(20201);
  for (int n = 0; n < kSets; ++n) {
    const ResultSet s = g.set();
    const std::string problem = checkDocument(forestPlot(studiesOf(s), s.extras, s.options).svg());
    ASSERT_EQ(problem, "") << "set " << n << " (k = " << s.studies.size() << ")";
  }
}

TEST(PlotProperties, FunnelPlots) {
  Generator g(20202);
  for (int n = 0; n < kSets; ++n) {
    const ResultSet s = g.set();
    const std::string problem = checkDocument(funnelPlot(studiesOf(s), s.options).svg());
    ASSERT_EQ(problem, "") << "set " << n << " (k = " << s.studies.size() << ")";
  }
}

TEST(PlotProperties, SensitivityPlots) {
  Generator g(20203);
  for (int n = 0; n < kSets; ++n) {
    const ResultSet s = g.set();
    std::vector<std::string> labels;
    for (const std::string& label : s.labels) labels.push_back("Omitting " + label);
    const SensitivityRows rows{g.label(), labels, s.sensitivity, s.pooled};
    const std::string problem = checkDocument(sensitivityPlot(rows, s.options).svg());
    ASSERT_EQ(problem, "") << "set " << n << " (k = " << s.studies.size() << ")";
  }
}

// The checker itself finds what it must.
TEST(PlotProperties, CheckerFindsFaults) {
  const std::string head = "<svg width=\"100\" height=\"50\" font-size=\"12\">";
  const struct {
    std::string document;
    std::string problem;
  } cases[] = {
      {head + "<text x=\"1\" y=\"20\">a</text></svg>", ""},
      {head + "<text x=\"1\" y=\"20\">a</svg>", "not well formed"},
      {head + "<text x=\"1\" y=\"20\">a &nbsp;</text></svg>", "not well formed"},
      {head + "<text x=\"1\" y=\"20\">\x01</text></svg>", "not well formed"},
      {head + "<line x1=\"0\" y1=\"0\" x2=\"120\" y2=\"0\"/></svg>", "<line> outside"},
      {head + "<line x1=\"nan\" y1=\"0\" x2=\"1\" y2=\"0\"/></svg>", "a mark without"},
      {head + "<text x=\"1\" y=\"20\">abc</text><text x=\"10\" y=\"22\">d</text></svg>", "overlapping"},
      {head + "<line x1=\"9\" y1=\"0\" x2=\"9\" y2=\"5\"/><line x1=\"9\" y1=\"0\" x2=\"9\" y2=\"5\"/></svg>",
       "ticks not"},
  };
  for (const auto& c : cases) {
    const std::string problem = checkDocument(c.document);
    EXPECT_EQ(problem.substr(0, c.problem.size()), c.problem) << c.document << ": " << problem;
    if (c.problem.empty()) {
      EXPECT_EQ(problem, "");
    }
  }
}

}  // namespace
}  // namespace ploverix::plot
