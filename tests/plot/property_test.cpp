// Generated result sets, extremes included, drawn by every plot of a
// meta-analysis: each SVG must be well-formed XML with every mark inside the
// canvas, no two text boxes overlapping (widths from the font's metrics), no
// text crossed by a line or a mark (a square, diamond, arrowhead or region)
// and strictly increasing axis ticks.
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "analysis/analysis.h"
#include "plot/plot.h"
#include "plot/svg.h"
#include "svgcheck.h"

namespace ploverix::plot {
namespace {

// Integer division sets how many result sets each property test draws; a divisor above 5000 would
// leave zero sets, and every loop would then check nothing.
constexpr int kSets = 5000 / PLOVERIX_SAMPLE_DIVISOR;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One generated result set, with storage for the views PooledStudies takes.
struct ResultSet {
  // Parallel to studies: labels[i] names studies[i], and studiesOf passes both together.
  std::vector<std::string> labels;
  std::vector<analysis::StudyEstimate> studies;
  analysis::MetaResult pooled;
  std::vector<analysis::FilledStudy> filled;
  // Read only when withSubgroups is true; studiesOf passes a null pointer otherwise.
  analysis::SubgroupAnalysis subgroups;
  bool withSubgroups = false;
  // One fit per study, each built as if that study were left out, with k - 1 studies (at least 1).
  std::vector<analysis::MetaResult> sensitivity;
  ForestExtras extras;
  FigureOptions options;
};

// Every draw comes from one seeded engine in call order, so a seed and a set index reproduce the
// same data. Adding, removing or reordering a draw anywhere shifts every set after it.
class Generator {
 public:
  explicit Generator(unsigned seed) : random_(seed) {}

  // A new distribution is built on each call and samples the half-open range [lo, hi).
  double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random_); }
  // Returns 0 to n - 1. Callers pass n of at least 1: with n = 0, n - 1 would wrap to the largest
  // size_t.
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
  // True with probability p, because uniform(0, 1) never reaches 1.
  bool chance(double p) { return uniform(0, 1) < p; }

  // ln ORG: mostly realistic, sometimes anywhere from 1e-6 to 1e6, or not finite.
  double lnOrg() {
    // In 2% of draws the value is infinite, NaN or exactly 0; a 0 gives an odds ratio of exp(0) =
    // 1.
    if (chance(0.02)) return std::vector<double>{kInf, -kInf, kNaN, 0}[below(4)];
    // In 15% of draws the log odds ratio is spread over about ±13.8, so odds ratios run from 1e-6
    // to 1e6.
    if (chance(0.15)) return uniform(std::log(1e-6), std::log(1e6));
    return uniform(std::log(0.8), std::log(1.5));
  }
  double se() {
    // Degenerate standard errors: 0 and 1e-12 give intervals of almost no width, 1e3 gives a huge
    // one, and infinity or NaN make the bounds non-finite.
    if (chance(0.03)) return std::vector<double>{0, kInf, kNaN, 1e-12, 1e3}[below(5)];
    if (chance(0.15)) return uniform(0.001, 5);
    return uniform(0.03, 0.6);
  }
  // Labels mix scripts, XML markup characters, a control byte, raw bytes, combining marks and very
  // wide pieces. Every plot must still pass checkDocument, which rejects control characters and
  // malformed UTF-8 and measures overlaps.
  std::string label() {
    static const std::vector<std::string> kPieces = {
        "Smith", " 2004", "李", "研究", "Ünal", "&<>\"'", "\x01", "\xff", "\xe4\xb8", "Gómez-Ñ", " ",
        "WWWWWWWWWW", "e\u0301", "\U0001F600", "ﾃｽﾄ", "Ω", "Study with a rather long name indeed"};
    std::string text;
    // 10% of labels take 1 to 12 pieces (below(12) is 0..11); the rest take 1 to 3.
    const std::size_t n = 1 + below(chance(0.1) ? 12 : 3);
    for (std::size_t i = 0; i < n; ++i) text += kPieces[below(kPieces.size())];
    return text;
  }
  // The interval is symmetric around the estimate, with half-width 1.96 * se. Dividing back by
  // 1.96 recovers se, and NaN or infinity pass through to the bounds.
  analysis::PooledEstimate pooledEstimate(std::size_t k) {
    analysis::PooledEstimate e;
    e.estimate = lnOrg();
    const double half = 1.96 * se();
    e.se = half / 1.96;
    e.lower = e.estimate - half;
    e.upper = e.estimate + half;
    double total = 0;
    // emplace_back returns a reference to the new element, so total sums the raw draws.
    for (std::size_t i = 0; i < k; ++i) total += e.weights.emplace_back(uniform(0, 1));
    // The weights become percentages summing to 100: draws 0.2 and 0.6 give total 0.8, then 25 and
    // 75. Each weight is NaN with 1% chance. With k = 0 there is nothing to divide.
    for (double& w : e.weights) w = chance(0.01) ? kNaN : 100 * w / total;
    return e;
  }
  analysis::MetaResult result(std::size_t k) {
    analysis::MetaResult r;
    r.k = k;
    // A level this close to 100 is an extreme for any text that shows it.
    r.level = chance(0.1) ? 99.99999 : 95;
    r.fixed = pooledEstimate(k);
    r.random = pooledEstimate(k);
    // Picks among the enum's first three values by number.
    r.method = static_cast<analysis::Tau2Method>(below(3));
    r.hksj = chance(0.3);
    r.tau2 = chance(0.05) ? 1e12 : uniform(0, 0.5);
    // Both bounds come from independent draws, so the lower bound can exceed the upper or be
    // non-finite.
    if (k >= 3 && chance(0.7)) r.prediction = analysis::MetaResult::Interval{lnOrg() - 2, lnOrg() + 2};
    r.heterogeneity.Q = chance(0.05) ? 1e15 : uniform(0, 100);
    // df is k - 1, so a single study gives df 0, and estimable is then false.
    r.heterogeneity.df = static_cast<double>(k) - 1;
    r.heterogeneity.p = chance(0.05) ? kNaN : uniform(0, 1);
    r.heterogeneity.I2 = uniform(0, 100);
    r.heterogeneity.estimable = k > 1;
    return r;
  }
  // Never returns zero. 1% of sets have 100 to 299 studies, 20% of the rest 1 to 60, and the
  // others 1 to 12.
  std::size_t studyCount() {
    if (chance(0.01)) return 100 + below(200);
    return 1 + below(chance(0.2) ? 60 : 12);
  }
  ResultSet set();

 private:
  std::mt19937 random_;
};

// Makes 1 to min(k, 5) groups and gives each a fit sized to its own members.
void addSubgroups(Generator& g, ResultSet& s) {
  const std::size_t k = s.studies.size();
  const std::size_t groups = 1 + g.below(std::min<std::size_t>(k, 5));
  s.subgroups.members.assign(groups, {});
  // The first `groups` studies go one to each group, so no group is empty; the rest go to random
  // groups. For k = 7 and 3 groups, studies 0, 1 and 2 fill groups 0, 1 and 2, and studies 3 to 6
  // land anywhere.
  for (std::size_t i = 0; i < k; ++i) s.subgroups.members[i < groups ? i : g.below(groups)].push_back(i);
  for (std::size_t j = 0; j < groups; ++j) {
    s.subgroups.names.push_back(g.label());
    s.subgroups.fits.push_back(g.result(s.subgroups.members[j].size()));
  }
  // The between-group test's middle value is groups - 1.
  s.subgroups.random = {g.uniform(0, 30), static_cast<double>(groups - 1), g.uniform(0, 1)};
  s.withSubgroups = true;
}

void addOptions(Generator& g, FigureOptions& o) {
  // Each bound draws its own lnOrg, so the pair may be reversed, zero, infinite or NaN.
  if (g.chance(0.1)) o.xlim = std::make_pair(std::exp(g.lnOrg() - 1), std::exp(g.lnOrg() + 1));
  // Keeps the limits only when 0 < first < second and second is finite. A NaN fails every
  // comparison, and an infinite first fails first < second.
  if (o.xlim && !(o.xlim->first > 0 && o.xlim->first < o.xlim->second && std::isfinite(o.xlim->second))) o.xlim.reset();
  if (g.chance(0.1)) {
    // Adds 2 to 9 tick positions between e^-5 and e^5 in random order, so a plot cannot rely on
    // `at` being sorted.
    for (std::size_t n = 2 + g.below(8); n > 0; --n) o.at.push_back(std::exp(g.uniform(-5, 5)));
  }
  if (g.chance(0.1)) o.title = g.label() + " " + g.label() + " " + g.label();
  if (g.chance(0.1)) o.xlabel = g.label() + " " + g.label();
  // Covers all four sort values by number.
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
    // The odds ratio and its bounds are exponentials of the log values, so non-finite or extreme
    // draws reach the plots unchanged. A zero se makes lower equal upper.
    e.org = std::exp(e.lnOrg);
    e.lower = std::exp(e.lnOrg - 1.96 * e.seLnOrg);
    e.upper = std::exp(e.lnOrg + 1.96 * e.seLnOrg);
    s.studies.push_back(e);
  }
  s.pooled = result(k);
  if (k >= 3 && chance(0.2)) {
    // Only sets with at least 3 studies get imputed studies, from 1 to k of them. Each holds a log
    // odds ratio, an se and an index below k.
    for (std::size_t n = 1 + below(k); n > 0; --n) s.filled.push_back({lnOrg(), se(), below(k)});
  }
  if (chance(0.3)) addSubgroups(*this, s);
  for (std::size_t i = 0; i < k; ++i) s.sensitivity.push_back(result(k > 1 ? k - 1 : 1));
  if (chance(0.2)) {
    // One entry per study, so marks lines up with the study rows; 30% of entries carry a suffix
    // mark.
    for (std::size_t i = 0; i < k; ++i) s.extras.marks.push_back(chance(0.3) ? " \u2020" : "");
    s.extras.diamonds.push_back({label(), lnOrg(), lnOrg() - 1, lnOrg() + 1});
    s.extras.notes.push_back("Egger's test: " + label() + " " + label() + " " + label() + " " + label());
  }
  // Options are drawn last, so any change to their draws leaves the studies of the same set
  // unchanged.
  addOptions(*this, s.options);
  return s;
}

// A text's box and its content.
struct TextBox {
  testing::Box box;
  std::string text;
};

// Sets ok only to false, never back to true, so one failed read among several calls stays visible
// afterwards. The attribute must hold exactly one finite number; otherwise the result is 0.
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
TextBox textBox(const testing::Element& e, double fontSize, bool& ok) {
  // Both calls share ok, so a missing x or y makes the whole box invalid for the caller.
  const double x = attribute(e, "x", ok);
  const double y = attribute(e, "y", ok);
  const std::string style = e.attributes.count("style") ? e.attributes.at("style") : "";
  double size = fontSize;
  const std::size_t at = style.find("font-size:");
  // Reads the number after the 10 characters of "font-size:". strtod stops at a unit, so
  // "font-size:9px" gives 9.
  if (at != std::string::npos) size = std::strtod(style.c_str() + at + 10, nullptr);
  const double width = detail::textWidth(e.text, size, style.find("font-weight:bold") != std::string::npos);
  const std::string anchor = e.attributes.count("text-anchor") ? e.attributes.at("text-anchor") : "start";
  // With x = 50 and a width of 20, "end" spans 30 to 50, "middle" 40 to 60, and the default 50 to
  // 70.
  const double left = anchor == "end" ? x - width : anchor == "middle" ? x - width / 2 : x;
  // For size 12 at y = 20, the box runs from 9.14 down to 22.544.
  return {{left, left + width, y - 0.905 * size, y + 0.212 * size}, e.text};
}

// What a document draws, read back: texts, line segments (x1 y1 x2 y2) and
// filled shapes as polygons (a rectangle as its four corners), the page's
// background left out.
struct Drawn {
  std::vector<TextBox> texts;
  std::vector<std::vector<double>> lines;
  std::vector<std::vector<double>> shapes;
  // x of each vertical line drawn exactly 5 units downwards, in document order.
  std::vector<double> tickXs;
};

// Every clash test shrinks the boxes by this margin, so text boxes that only touch, or lines along
// an edge, do not count.
constexpr double kTolerance = 0.05;

// Text boxes that overlap, or a text crossed by a line or a mark; empty when
// none is.
std::string textClashes(Drawn& d) {
  std::vector<TextBox>& boxes = d.texts;
  // Sorting by top lets the inner loop stop early. This reorders d.texts in place.
  std::sort(boxes.begin(), boxes.end(), [](const TextBox& a, const TextBox& b) { return a.box.top < b.box.top; });
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const testing::Box& a = boxes[i].box;
    // Stops at the first box whose top is at or below a's bottom, less the margin; every later box
    // starts lower still. "abc" at y 20 and "d" at y 22 overlap vertically, so their widths
    // decide.
    for (std::size_t j = i + 1; j < boxes.size() && boxes[j].box.top < a.bottom - kTolerance; ++j) {
      const testing::Box& b = boxes[j].box;
      if (b.left < a.right - kTolerance && a.left < b.right - kTolerance)
        return "overlapping text: '" + boxes[i].text + "' and '" + boxes[j].text + "'";
    }
  }
  for (const TextBox& t : boxes) {
    // An empty text has no ink to cross.
    if (t.box.right - t.box.left < 2 * kTolerance) continue;
    const testing::Box inner{t.box.left + kTolerance, t.box.right - kTolerance, t.box.top + kTolerance,
                             t.box.bottom - kTolerance};
    // Each text is tested against every line, then every shape, and the first clash found is
    // reported.
    for (const std::vector<double>& p : d.lines)
      if (testing::segmentCrosses(p[0], p[1], p[2], p[3], inner))
        return fmt::format("a line from {:.2f},{:.2f} to {:.2f},{:.2f} crosses the text '{}'", p[0], p[1], p[2], p[3],
                           t.text);
    for (const std::vector<double>& p : d.shapes)
      if (testing::polygonMeets(p, inner)) return "a mark crosses the text '" + t.text + "'";
  }
  return {};
}

// Every check of one document; an empty string when all hold.
std::string checkDocument(const std::string& svg) {
  std::string error;
  // On success parseSvg has seen a root, so elements.at(0) is the root <svg>.
  const std::vector<testing::Element> elements = testing::parseSvg(svg, error);
  if (!error.empty()) return "not well formed: " + error;
  bool ok = true;
  const double width = attribute(elements.at(0), "width", ok);
  const double height = attribute(elements.at(0), "height", ok);
  const double fontSize = attribute(elements.at(0), "font-size", ok);
  // width, height and font-size must each be a single finite number; one shared ok covers all
  // three.
  if (!ok) return "the root's size";
  // Allows 0.01 past each edge of the canvas.
  const auto inside = [&](double x, double y) { return x >= -0.01 && x <= width + 0.01 && y >= -0.01 && y <= height + 0.01; };
  Drawn drawn;
  for (const testing::Element& e : elements) {
    std::vector<double> p;
    if (e.name == "line") {
      p = {attribute(e, "x1", ok), attribute(e, "y1", ok), attribute(e, "x2", ok), attribute(e, "y2", ok)};
      // A tick is a vertical line with y2 exactly y1 + 5, within 1e-9.
      if (p[0] == p[2] && std::fabs(p[3] - p[1] - 5) < 1e-9) drawn.tickXs.push_back(p[0]);
      drawn.lines.push_back(p);
    } else if (e.name == "rect") {
      const double x = attribute(e, "x", ok), y = attribute(e, "y", ok);
      p = {x, y, x + attribute(e, "width", ok), y + attribute(e, "height", ok)};
      // A rect at the origin covering the whole canvas is the background. It is left out of the
      // marks, but its corners are still checked against the canvas.
      if (!(p[0] == 0 && p[1] == 0 && p[2] == width && p[3] == height))
        drawn.shapes.push_back({p[0], p[1], p[2], p[1], p[2], p[3], p[0], p[3]});
    } else if (e.name == "polygon") {
      // Without a points attribute the list is empty, so the polygon adds no edges and never
      // clashes.
      p = testing::numbers(e.attributes.count("points") ? e.attributes.at("points") : "", ok);
      drawn.shapes.push_back(p);
    } else if (e.name == "text") {
      const TextBox b = textBox(e, fontSize, ok);
      drawn.texts.push_back(b);
      // Text contributes its box corners, so a text must fit inside the canvas too.
      p = {b.box.left, b.box.top, b.box.right, b.box.bottom};
    }
    // ok is never reset, so the element whose read first failed is the one reported.
    if (!ok) return "a mark without finite coordinates: <" + e.name + ">";
    // p is read as x,y pairs: line endpoints, rect corners or polygon vertices. Any other element
    // leaves p empty and is skipped.
    for (std::size_t i = 0; i + 1 < p.size(); i += 2)
      if (!inside(p[i], p[i + 1]))
        return "<" + e.name + "> outside the canvas at " + std::to_string(p[i]) + "," + std::to_string(p[i + 1]) + ": '" + e.text + "'";
  }
  // The check covers every tick in the document in order, so equal or decreasing x fails.
  for (std::size_t i = 1; i < drawn.tickXs.size(); ++i)
    if (!(drawn.tickXs[i] > drawn.tickXs[i - 1])) return "ticks not strictly increasing";
  return textClashes(drawn);
}

PooledStudies studiesOf(const ResultSet& s) {
  // The result refers to s's members, so s must outlive it.
  return PooledStudies{s.labels, s.studies, s.pooled, s.filled, s.withSubgroups ? &s.subgroups : nullptr};
}

TEST(PlotProperties, ForestPlots) {
  // Each test has its own fixed seed, so a failing set index reproduces.
  Generator g(20201);
  for (int n = 0; n < kSets; ++n) {
    const ResultSet s = g.set();
    const std::string problem = checkDocument(forestPlot(studiesOf(s), s.extras, s.options).svg());
    // ASSERT stops at the first failing set; the message gives its index and study count.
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
    // The title label is drawn after set(), so it also advances the engine before the next set.
    const SensitivityRows rows{g.label(), labels, s.sensitivity, s.pooled};
    const std::string problem = checkDocument(sensitivityPlot(rows, s.options).svg());
    ASSERT_EQ(problem, "") << "set " << n << " (k = " << s.studies.size() << ")";
  }
}

// The checker itself finds what it must.
TEST(PlotProperties, CheckerFindsFaults) {
  // The cases below use a 100 by 50 canvas with font size 12.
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
      // A dashed line through a sentence, one that stops above it, one beside it.
      {head + "<text x=\"1\" y=\"20\">abcdef</text><line x1=\"12\" y1=\"0\" x2=\"12\" y2=\"50\"/></svg>",
       "a line from 12.00,0.00 to 12.00,50.00 crosses the text 'abcdef'"},
      {head + "<text x=\"1\" y=\"20\">abcdef</text><line x1=\"12\" y1=\"0\" x2=\"12\" y2=\"8\"/></svg>", ""},
      {head + "<text x=\"1\" y=\"20\">abcdef</text><line x1=\"60\" y1=\"0\" x2=\"60\" y2=\"50\"/></svg>", ""},
      // A slanted line through a text's box, and one that passes under it.
      {head + "<text x=\"10\" y=\"20\">abc</text><line x1=\"0\" y1=\"30\" x2=\"40\" y2=\"0\"/></svg>",
       "a line from"},
      {head + "<text x=\"10\" y=\"20\">abc</text><line x1=\"0\" y1=\"40\" x2=\"40\" y2=\"23\"/></svg>", ""},
      // A square on a text, a diamond around one, an arrowhead beside one;
      // the page's background is no mark.
      {head + "<text x=\"1\" y=\"20\">abcdef</text><rect x=\"5\" y=\"12\" width=\"4\" height=\"4\"/></svg>",
       "a mark crosses"},
      {head + "<text x=\"20\" y=\"20\">a</text><polygon points=\"0,15 24,0 48,15 24,40\"/></svg>", "a mark crosses"},
      {head + "<text x=\"1\" y=\"20\">abc</text><polygon points=\"30,16 36,13 36,19\"/></svg>", ""},
      {head + "<rect x=\"0\" y=\"0\" width=\"100\" height=\"50\"/><text x=\"1\" y=\"20\">a</text></svg>", ""},
  };
  for (const auto& c : cases) {
    const std::string problem = checkDocument(c.document);
    // The expected problem need only be a prefix of the message.
    EXPECT_EQ(problem.substr(0, c.problem.size()), c.problem) << c.document << ": " << problem;
    // An empty prefix matches anything, so a case meant to pass must also give an empty message.
    if (c.problem.empty()) {
      EXPECT_EQ(problem, "");
    }
  }
}

}  // namespace
}  // namespace ploverix::plot
