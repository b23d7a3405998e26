// The forest plot and the sensitivity figures: a table of rows (studies,
// headings, pooled diamonds, notes) beside a logarithmic ORG axis.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "plot/plot.h"
#include "plot/svg.h"

namespace ploverix::plot {

namespace {

using namespace detail;

constexpr double kTitleFont = 14;
// Besides being the title's font size, this is the drop from the top margin to the first title
// line's baseline.
constexpr double kRow = 20;  // height of a row
constexpr double kNoteRow = 16;
// This gap separates the label column from the axis, the axis from the first column, and the first
// column from the second; each later column gets half of it.
constexpr double kColumnGap = 18;  // between columns
constexpr double kAxisWidth = 300;  // the axis
// Caps the label column's width; drawRow shortens longer labels with fitText to fit this width.
constexpr double kLongestLabel = 220;
// drawMarks sizes a square as kLargestSquare times the square root of the row's share, so area
// follows weight; a share of 0.25 gives a side of 7, and anything under 3 is raised to
// kSmallestSquare.
constexpr double kLargestSquare = 14;  // side of the heaviest study's square
constexpr double kSmallestSquare = 3;
constexpr double kDiamondHalfHeight = 6;
constexpr double kArrow = 6;
// Marks a value as absent; the drawing functions skip intervals, squares and diamonds whose values
// are NaN.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const std::string kBold = "font-weight:bold";
const std::string kItalic = "font-style:italic";
const std::string kSmall = fmt::format("font-size:{}px", kSmallFont);

// One row of the table.
struct Row {
  // Kind decides what drawMarks draws: Study a square and a line, Pooled a diamond, Prediction a
  // dashed line, and nothing for Heading or Note; a Note's label is wrapped text across the whole
  // page.
  enum class Kind { Study, Pooled, Prediction, Heading, Note };
  Kind kind = Kind::Study;
  std::string label;
  std::string labelStyle;
  // These are ratios, the exponentials of log-scale values, and NaN means the row has no such
  // value.
  double org = kNaN, lower = kNaN, upper = kNaN;  // ORG scale
  double share = 1;  // a study's square: its weight over the heaviest's
  std::string diamondStyle = "fill:#666;stroke:#000";
  std::vector<std::string> cells;  // the right-hand columns
  bool boldCells = false;
  std::string tooltip;
  bool ruleAbove = false;
  bool gapAbove = false;  // half a row of room above (a subgroup after another)
  bool anchorsAxis = false;  // its whole interval is on the axis (the overall pool)
  bool imprecise = false;    // a study whose estimate need not be on the axis
  double se = kNaN;          // a study's SE of ln ORG
};

// Both the forest plot and the sensitivity figure are described by this one table, and drawTable
// turns either into an SVG figure.
struct Table {
  std::string title;
  std::string labelHeader = "Study";
  // Each header fixes one right-hand column; cells beyond the header count are neither measured
  // nor drawn.
  std::vector<std::string> headers;  // right-hand columns, the interval's first
  std::string groupHeader;           // over the columns after the first
  std::vector<Row> rows;
  std::vector<std::string> notes;
  double reference = kNaN;  // a dotted vertical line (a sensitivity figure's full pool)
  std::string xlabel = "Generalized odds ratio (log scale)";
};

// Gives the estimate followed by its limits in brackets, each formatted by formatRatio.
std::string intervalText(double org, double lower, double upper) {
  return formatRatio(org) + " [" + formatRatio(lower) + ", " + formatRatio(upper) + "]";
}

std::string weightText(double percent) { return std::isfinite(percent) ? fmt::format("{:.1f}%", percent) : ""; }

// NaN gives "NA"; magnitudes of a million or more switch to three significant digits (2500000
// becomes "2.5e+06") so one huge statistic does not widen a column.
std::string statText(double value, int decimals) {
  if (std::isnan(value)) return "NA";
  if (std::fabs(value) >= 1e6) return fmt::format("{:.3g}", value);
  return fmt::format("{:.{}f}", value, decimals);
}

// The result carries its own relation sign, so heterogeneityText writes "p = 0.0123" or "p <
// 0.0001".
std::string pText(double p) {
  if (std::isnan(p)) return "NA";
  if (p < 0.0001) return "< 0.0001";
  return "= " + fmt::format("{:.4f}", p);
}

std::string heterogeneityText(const analysis::MetaResult& r) {
  const analysis::Heterogeneity& h = r.heterogeneity;
  // df is printed with no decimals, and the HKSJ clause is appended only when the fit used it.
  return fmt::format("Heterogeneity: Q = {}, df = {}, p {}; I\u00b2 = {}%; \u03c4\u00b2 = {} ({}){}", statText(h.Q, 2),
                     statText(h.df, 0), pText(h.p), statText(h.I2, 1), statText(r.tau2, 4),
                     analysis::methodName(r.method),
                     r.hksj ? "; random-effects interval by Hartung-Knapp-Sidik-Jonkman" : "");
}

// The estimate and its limits are exponentiated from the log scale; the interval always becomes
// the first cell, before the weights, which lets the tooltip read cells.front().
Row pooledRow(std::string label, const analysis::PooledEstimate& e, std::vector<std::string> weights, bool fixed) {
  Row row;
  row.kind = Row::Kind::Pooled;
  row.label = std::move(label);
  row.labelStyle = kBold;
  row.org = std::exp(e.estimate);
  row.lower = std::exp(e.lower);
  row.upper = std::exp(e.upper);
  row.diamondStyle = fixed ? "fill:#000" : "fill:#666;stroke:#000";
  row.cells.push_back(intervalText(row.org, row.lower, row.upper));
  for (std::string& w : weights) row.cells.push_back(std::move(w));
  row.boldCells = true;
  row.tooltip = row.label + ": ORG " + row.cells.front();
  return row;
}

// The text stays in label; layOutRows wraps it across the page, and layOutColumns leaves Note rows
// out of the label width.
Row noteRow(std::string text) {
  Row row;
  row.kind = Row::Kind::Note;
  row.label = std::move(text);
  return row;
}

// The order of the studies' rows.
std::vector<std::size_t> sorted(std::vector<std::size_t> rows, const PooledStudies& data, FigureOptions::Sort sort) {
  const auto key = [&](std::size_t i) {
    // Effect sorts by ascending ln ORG and Weight by negated fixed weight, so the heaviest study
    // comes first; a NaN key becomes infinity and sorts last.
    const double value = sort == FigureOptions::Sort::Effect ? data.studies[i].lnOrg : -data.pooled.fixed.weights[i];
    return std::isnan(value) ? std::numeric_limits<double>::infinity() : value;
  };
  // File keeps the given order, and the stable sorts keep file order among ties.
  switch (sort) {
    case FigureOptions::Sort::File:
      break;
    case FigureOptions::Sort::Effect:
    case FigureOptions::Sort::Weight:
      std::stable_sort(rows.begin(), rows.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
      break;
    case FigureOptions::Sort::Label:
      // Labels compare as std::string, character by character, so upper case sorts before lower
      // case.
      std::stable_sort(rows.begin(), rows.end(), [&](std::size_t a, std::size_t b) { return data.labels[a] < data.labels[b]; });
      break;
  }
  return rows;
}

Row studyRow(const PooledStudies& data, const ForestExtras& extras, std::size_t i, double heaviest) {
  const analysis::StudyEstimate& study = data.studies[i];
  const analysis::MetaResult& pooled = data.pooled;
  Row row;
  // A study's mark, when present, is appended directly to its label.
  row.label = data.labels[i] + (i < extras.marks.size() ? extras.marks[i] : "");
  row.org = study.org;
  row.lower = study.lower;
  row.upper = study.upper;
  // A study index past the weight vectors gives NaN, and therefore an empty weight cell.
  const double weight = i < pooled.fixed.weights.size() ? pooled.fixed.weights[i] : kNaN;
  // For example, a weight of 5 against a heaviest of 20 gives a share of 0.25, a square of side 7;
  // a NaN or non-positive weight gives 0.
  row.share = heaviest > 0 && weight > 0 ? weight / heaviest : 0;
  row.se = study.seLnOrg;
  row.cells = {intervalText(study.org, study.lower, study.upper), weightText(weight),
               weightText(i < pooled.random.weights.size() ? pooled.random.weights[i] : kNaN)};
  row.tooltip = fmt::format("{}: ORG {}, weight {} fixed, {} random", row.label, row.cells[0], row.cells[1], row.cells[2]);
  return row;
}

// The rows of one subgroup: its heading, its studies (with their weight
// within the subgroup), its diamond with its share of the weights, and its
// heterogeneity.
void addSubgroup(Table& t, const PooledStudies& data, const ForestExtras& extras, const FigureOptions& options,
                 std::size_t g, double heaviest) {
  // Called only when data.subgroups is set, with g below the number of subgroup names.
  const analysis::SubgroupAnalysis& s = *data.subgroups;
  const analysis::MetaResult& fit = s.fits[g];
  Row heading;
  heading.kind = Row::Kind::Heading;
  heading.label = s.names[g];
  heading.labelStyle = kBold;
  // Every subgroup after the first gets half a row of space above its heading.
  heading.gapAbove = g > 0;
  t.rows.push_back(heading);
  // These sums of the members' overall weights label the subgroup's diamond with its share of the
  // whole pool.
  double fixedShare = 0;
  double randomShare = 0;
  const std::vector<std::size_t>& members = s.members[g];
  for (const std::size_t i : sorted(members, data, options.sort)) {
    Row row = studyRow(data, extras, i, heaviest);
    // The subgroup fit's weights are looked up by the study's position in members, not by its
    // global index i, because the rows come out in sorted order.
    const auto at = static_cast<std::size_t>(std::find(members.begin(), members.end(), i) - members.begin());
    // Adds the fourth, "subgroup", column: the study's weight within its own subgroup.
    row.cells.push_back(weightText(at < fit.random.weights.size() ? fit.random.weights[at] : kNaN));
    fixedShare += i < data.pooled.fixed.weights.size() ? data.pooled.fixed.weights[i] : 0;
    randomShare += i < data.pooled.random.weights.size() ? data.pooled.random.weights[i] : 0;
    t.rows.push_back(std::move(row));
  }
  // The diamond's cells are its interval, the two summed shares, and 100% in the subgroup column.
  Row diamond = pooledRow(fmt::format("Random effects (k = {})", fit.k), fit.random,
                          {weightText(fixedShare), weightText(randomShare), "100%"}, false);
  diamond.labelStyle = kItalic;
  diamond.boldCells = false;
  diamond.diamondStyle = "fill:#bbb;stroke:#000";
  t.rows.push_back(std::move(diamond));
  // The heterogeneity note is added only for subgroups with at least two studies.
  if (fit.k >= 2) t.rows.push_back(noteRow(heterogeneityText(fit)));
}

// Studies whose SE is more than three times the median study's: their
// estimates, like their limits, widen the axis only so far (beyond it they
// are arrows), so that one small study does not squeeze the others.
void markImprecise(Table& t) {
  // Only Study rows with a finite SE count toward the median, and with fewer than three such rows
  // nothing is marked.
  std::vector<double> ses;
  for (const Row& row : t.rows)
    if (row.kind == Row::Kind::Study && std::isfinite(row.se)) ses.push_back(row.se);
  if (ses.size() < 3) return;
  // nth_element partly orders the copy; for an even count it picks the upper middle. For example,
  // SEs 0.1, 0.2, 0.3 and 2.0 give 0.3, a limit of 0.9, and mark the study with 2.0.
  std::nth_element(ses.begin(), ses.begin() + static_cast<std::ptrdiff_t>(ses.size() / 2), ses.end());
  const double limit = 3 * ses[ses.size() / 2];
  for (Row& row : t.rows)
    if (row.kind == Row::Kind::Study) row.imprecise = !(row.se <= limit);
}

Table forestTable(const PooledStudies& data, const ForestExtras& extras, const FigureOptions& options) {
  const analysis::MetaResult& pooled = data.pooled;
  Table t;
  t.title = options.title;
  // A fourth header is added only with subgroups, matching the extra cell that addSubgroup gives
  // each of its rows.
  t.headers = {fmt::format("ORG [{}% CI]", pooled.level), "fixed", "random"};
  if (data.subgroups) t.headers.push_back("subgroup");
  t.groupHeader = "Weight";
  double heaviest = 0;
  // Non-finite weights are ignored; if no weight is finite, heaviest stays 0 and every square gets
  // the smallest side.
  for (const double w : pooled.fixed.weights) heaviest = std::isfinite(w) ? std::max(heaviest, w) : heaviest;
  if (data.subgroups) {
    for (std::size_t g = 0; g < data.subgroups->names.size(); ++g) addSubgroup(t, data, extras, options, g, heaviest);
  } else {
    std::vector<std::size_t> all(data.studies.size());
    std::iota(all.begin(), all.end(), std::size_t{0});
    for (const std::size_t i : sorted(all, data, options.sort)) t.rows.push_back(studyRow(data, extras, i, heaviest));
  }
  // The fixed pool fills only the fixed weight column with 100%; the random pool below fills only
  // the random one.
  Row fixed = pooledRow("Fixed-effects model", pooled.fixed, {"100%", ""}, true);
  fixed.ruleAbove = true;
  // Both overall pools set anchorsAxis, so axisTicks keeps their whole intervals on the axis.
  fixed.anchorsAxis = true;
  t.rows.push_back(std::move(fixed));
  Row random = pooledRow(fmt::format("Random-effects model ({}{})", analysis::methodCode(pooled.method),
                                     pooled.hksj ? ", HKSJ" : ""),
                         pooled.random, {"", "100%"}, false);
  random.anchorsAxis = true;
  t.rows.push_back(std::move(random));
  // A prediction row has no estimate (org stays NaN), so it draws only a dashed interval and has
  // one cell.
  if (pooled.prediction) {
    Row p;
    p.kind = Row::Kind::Prediction;
    p.label = "Prediction interval";
    p.lower = std::exp(pooled.prediction->lower);
    p.upper = std::exp(pooled.prediction->upper);
    p.cells = {"[" + formatRatio(p.lower) + ", " + formatRatio(p.upper) + "]"};
    p.tooltip = "Prediction interval: " + p.cells[0];
    t.rows.push_back(std::move(p));
  }
  for (const ForestExtras::Diamond& d : extras.diamonds) {
    // Extra diamonds are built from their estimate and limits with every other field zeroed, and
    // they get no weight cells.
    Row row = pooledRow(d.label, analysis::PooledEstimate{d.estimate, 0, d.lower, d.upper, 0, 0, 0, {}, false, false}, {}, false);
    row.labelStyle = kItalic;
    row.boldCells = false;
    row.diamondStyle = "fill:#fff;stroke:#000";
    t.rows.push_back(std::move(row));
  }
  // Runs after all rows exist so the median is taken over every study row, including those inside
  // subgroups.
  markImprecise(t);
  t.notes.push_back(heterogeneityText(pooled));
  for (const std::string& note : extras.notes) t.notes.push_back(note);
  if (!options.xlabel.empty()) t.xlabel = options.xlabel;
  return t;
}

// The axis: it shows every point estimate, 1 and the overall pool's
// intervals; other limits widen it by at most a quarter of its log length
// (and at least a factor of 1.5) on either side, so one wide interval ends in an
// arrow rather than squeezing every other row; but where one more round tick
// on a side shows more intervals whole, the axis takes it, and only the
// intervals wider than that end in arrows. The user's limits and ticks
// override this.
std::vector<Tick> axisTicks(const Table& t, const FigureOptions& options) {
  // The user's ticks, plus any xlim ends, win when they give at least two ticks; otherwise the
  // xlim or automatic path follows.
  if (!options.at.empty()) {
    std::vector<double> values = options.at;
    if (options.xlim) values.insert(values.end(), {options.xlim->first, options.xlim->second});
    std::vector<Tick> ticks = ticksAt(values);
    if (ticks.size() >= 2) return ticks;
  }
  // The xlim ends become ticks, plus the round log ticks that fall strictly between them.
  if (options.xlim) {
    std::vector<double> values = {options.xlim->first, options.xlim->second};
    for (const Tick& tick : logTicks(options.xlim->first, options.xlim->second)) {
      if (tick.value > options.xlim->first && tick.value < options.xlim->second) values.push_back(tick.value);
    }
    return ticksAt(values);
  }
  // Starting both bounds at 1 keeps the no-effect line on the axis.
  double low = 1, high = 1;
  // Only finite positive values count, since the axis is logarithmic.
  const auto include = [](double value, double& lo, double& hi) {
    if (std::isfinite(value) && value > 0) {
      lo = std::min(lo, value);
      hi = std::max(hi, value);
    }
  };
  for (const Row& row : t.rows) {
    // Imprecise studies' estimates do not widen the core range; they may still widen it within the
    // reach below.
    if (!row.imprecise) include(row.org, low, high);
    if (row.anchorsAxis) {
      include(row.lower, low, high);
      include(row.upper, low, high);
    }
  }
  low = std::max(low, kSmallestAxisValue);
  high = std::min(high, kLargestAxisValue);
  // For example, a core of 0.5 to 8 has a ratio of 16 and a fourth root of 2, so the axis may
  // reach 0.25 to 16; a core ratio of 2 would give about 1.19, so 1.5 is used instead.
  const double reach = std::max(std::pow(high / low, 0.25), 1.5);
  double outerLow = low, outerHigh = high;
  std::vector<double> shown;
  // outerLow and outerHigh span every value in the table, and the axis ends at the nearer of that
  // span and the reach limit; shown hands logTicks all the values.
  for (const Row& row : t.rows) {
    for (const double value : {row.org, row.lower, row.upper}) {
      include(value, outerLow, outerHigh);
      shown.push_back(value);
    }
  }
  return logTicks(std::max(outerLow, low / reach), std::min(outerHigh, high * reach), shown);
}

// Where everything goes.
struct Layout {
  // rowY, noteLines and rowY-indexed lookups run parallel to Table::rows, which is why non-Note
  // rows get an empty entry in noteLines.
  std::vector<std::string> titleLines;
  std::vector<double> widths;  // of the right-hand columns
  std::vector<double> rights;  // their right edges
  double labelWidth = 0, width = 0;
  double titleTop = 0, headerTop = 0, headerBottom = 0, firstRow = 0, axisY = 0, notesY = 0, height = 0;
  std::vector<double> rowY;  // baselines
  std::vector<std::vector<std::string>> noteLines;  // the Note rows' text, wrapped
  std::vector<std::pair<double, double>> noteSpans;  // the Note rows' tops and bottoms, top to bottom
  std::vector<std::string> footLines;
  std::vector<Tick> ticks;
  // The placeholder is replaced piece by piece: layOutColumns sets x0 and x1, and layOut sets
  // lower and upper from the ticks.
  LogAxis axis{1, 10, 0, 0};
};

void layOutColumns(Layout& l, const Table& t) {
  // A label is measured in bold whenever it has any style, including italic.
  double labelWidth = textWidth(t.labelHeader, kFont, true);
  for (const Row& row : t.rows) {
    if (row.kind != Row::Kind::Note) labelWidth = std::max(labelWidth, textWidth(row.label, kFont, !row.labelStyle.empty()));
  }
  l.labelWidth = std::min(labelWidth, kLongestLabel);
  l.widths.assign(t.headers.size(), 0);
  for (std::size_t c = 0; c < t.headers.size(); ++c) l.widths[c] = textWidth(t.headers[c], kFont, true);
  for (const Row& row : t.rows) {
    for (std::size_t c = 0; c < row.cells.size() && c < l.widths.size(); ++c)
      l.widths[c] = std::max(l.widths[c], textWidth(row.cells[c], kFont, row.boldCells));
  }
  l.axis.x0 = kMargin + l.labelWidth + kColumnGap;
  l.axis.x1 = l.axis.x0 + kAxisWidth;
  double right = l.axis.x1;
  for (std::size_t c = 0; c < l.widths.size(); ++c) {
    // For example, with the axis ending at 500 and widths 120, 40 and 40, the right edges are 638,
    // 696 and 745.
    right += (c <= 1 ? kColumnGap : kColumnGap / 2) + l.widths[c];
    l.rights.push_back(right);
  }
  if (!t.groupHeader.empty() && l.rights.size() >= 2) {
    // The group header spans the weight columns; widen the last when it is narrower.
    const double span = l.rights.back() - (l.rights[0] + kColumnGap);
    const double extra = std::max(0.0, textWidth(t.groupHeader, kFont, true) - span);
    l.widths.back() += extra;
    l.rights.back() += extra;
  }
  l.width = l.rights.empty() ? l.axis.x1 + kMargin : l.rights.back() + kMargin;
}

// Must run after layOutColumns, because wrapping uses l.width; y grows downward from the top
// margin.
void layOutRows(Layout& l, const Table& t) {
  const double textRoom = l.width - 2 * kMargin;
  double y = kMargin;
  if (!t.title.empty()) l.titleLines = wrapText(t.title, textRoom, kTitleFont, true);
  // titleTop is set even with no title, in which case nothing is drawn at it.
  l.titleTop = y + kTitleFont;
  // Each title line takes 1.1 rows, plus 0.3 of a row below the title when there is one.
  y += static_cast<double>(l.titleLines.size()) * kRow * 1.1 + (l.titleLines.empty() ? 0 : kRow * 0.3);
  l.headerTop = y + kFont;
  // A group header needs one extra row above the column headers.
  l.headerBottom = l.headerTop + (t.groupHeader.empty() ? 0 : kRow);
  y = l.headerBottom + kRow * 0.9;
  for (const Row& row : t.rows) {
    if (row.ruleAbove) y += kRow * 0.6;
    if (row.gapAbove) y += kRow * 0.5;
    if (row.kind == Row::Kind::Note) {
      l.noteLines.push_back(wrapText(row.label, textRoom, kSmallFont));
      // The first line of the note sits one note row below the previous row's baseline, not a full
      // row.
      l.rowY.push_back(y - kRow + kNoteRow);
      // The font's ascent and descent (0.905 and 0.212 of its size) and a pixel.
      l.noteSpans.emplace_back(l.rowY.back() - kSmallFont - 1,
                               l.rowY.back() + static_cast<double>(l.noteLines.back().size() - 1) * kNoteRow +
                                   kSmallFont * 0.25 + 1);
      // For example, two wrapped lines advance y by 32 plus 8, that is 40.
      y += static_cast<double>(l.noteLines.back().size()) * kNoteRow + (kRow - kNoteRow) * 2;
    } else {
      l.noteLines.emplace_back();
      l.rowY.push_back(y);
      y += kRow;
    }
  }
  l.axisY = y - kRow + kRow * 0.8;
  for (const std::string& note : t.notes) {
    for (std::string& line : wrapText(note, textRoom, kSmallFont)) l.footLines.push_back(std::move(line));
  }
  l.notesY = l.axisY + 58;
  l.height = l.notesY + (static_cast<double>(l.footLines.size()) - 1) * kNoteRow + kMargin;
}

// The order matters: columns give the width that rows wrap to, and the ticks, which must be
// non-empty, fix the axis range.
Layout layOut(const Table& t, const FigureOptions& options) {
  Layout l;
  layOutColumns(l, t);
  layOutRows(l, t);
  l.ticks = axisTicks(t, options);
  l.axis.lower = l.ticks.front().value;
  l.axis.upper = l.ticks.back().value;
  return l;
}

// A horizontal interval at y, clipped to the axis, with an arrowhead where it
// leaves it.
void drawInterval(Svg& svg, const LogAxis& axis, double lower, double upper, double y, std::string_view style) {
  // Nothing is drawn when either limit is NaN or the interval lies wholly off the axis.
  if (std::isnan(lower) || std::isnan(upper) || upper < axis.lower || lower > axis.upper) return;
  const bool leftCut = lower < axis.lower;
  const bool rightCut = upper > axis.upper;
  const double x1 = leftCut ? axis.x0 : axis.position(lower);
  const double x2 = rightCut ? axis.x1 : axis.position(upper);
  svg.line(x1, y, x2, y, style);
  // Filled arrowheads have their tip at the axis end and their base pointing inward.
  if (leftCut) svg.polygon({axis.x0, y, axis.x0 + kArrow, y - kArrow / 2, axis.x0 + kArrow, y + kArrow / 2});
  if (rightCut) svg.polygon({axis.x1, y, axis.x1 - kArrow, y - kArrow / 2, axis.x1 - kArrow, y + kArrow / 2});
}

// An estimate beyond the axis: an arrow at that end pointing away.
void drawOffAxis(Svg& svg, const LogAxis& axis, double value, double y) {
  // A value below the axis gets a white arrow at the left end pointing left; any other value gets
  // one at the right end pointing right.
  const double x = value < axis.lower ? axis.x0 : axis.x1;
  const double d = value < axis.lower ? kArrow : -kArrow;
  svg.polygon({x, y, x + d * 1.5, y - kArrow * 0.7, x + d * 1.5, y + kArrow * 0.7}, "fill:#fff;stroke:#000");
}

// A diamond clipped to the axis, with an arrow tip where it is cut.
void drawDiamond(Svg& svg, const LogAxis& axis, const Row& row, double y) {
  if (std::isnan(row.org) || std::isnan(row.lower) || std::isnan(row.upper)) return;
  // An estimate off the axis gets only the arrow, with no clipped diamond.
  if (!axis.contains(row.org)) return drawOffAxis(svg, axis, row.org, y);
  const double xm = axis.position(row.org);
  // min and max keep the diamond from turning inside out when a limit lies on the wrong side of
  // the estimate.
  const double xl = std::min(axis.position(row.lower), xm);
  const double xu = std::max(axis.position(row.upper), xm);
  const double h = kDiamondHalfHeight;
  svg.polygon(clipPolygon({xl, y, xm, y - h, xu, y, xm, y + h}, axis.x0, axis.x1), row.diamondStyle);
  if (row.lower < axis.lower) svg.polygon({axis.x0, y, axis.x0 + kArrow, y - h / 2, axis.x0 + kArrow, y + h / 2});
  if (row.upper > axis.upper) svg.polygon({axis.x1, y, axis.x1 - kArrow, y - h / 2, axis.x1 - kArrow, y + h / 2});
}

void drawMarks(Svg& svg, const Layout& l, const Row& row, double mid) {
  switch (row.kind) {
    case Row::Kind::Study: {
      drawInterval(svg, l.axis, row.lower, row.upper, mid, "stroke:#000;stroke-width:1.2");
      if (std::isnan(row.org)) break;
      if (!l.axis.contains(row.org)) {
        drawOffAxis(svg, l.axis, row.org, mid);
        break;
      }
      // For example, a share of 0.01 gives 1.4, which is raised to 3, and the sensitivity figure's
      // share of 0.2 gives about 6.3.
      const double side = std::max(kSmallestSquare, kLargestSquare * std::sqrt(std::clamp(row.share, 0.0, 1.0)));
      // Clamping keeps a square near an axis end from sticking out past it.
      const double x = std::clamp(l.axis.position(row.org), l.axis.x0 + side / 2, l.axis.x1 - side / 2);
      svg.rect(x - side / 2, mid - side / 2, side, side, "fill:#000");
      break;
    }
    case Row::Kind::Pooled:
      drawDiamond(svg, l.axis, row, mid);
      break;
    case Row::Kind::Prediction:
      drawInterval(svg, l.axis, row.lower, row.upper, mid, "stroke:#000;stroke-width:1.2;stroke-dasharray:5,3");
      for (const double value : {row.lower, row.upper}) {
        // Short end ticks are drawn only for limits that lie on the axis.
        if (l.axis.contains(value)) svg.line(l.axis.position(value), mid - 4, l.axis.position(value), mid + 4);
      }
      break;
    case Row::Kind::Heading:
    case Row::Kind::Note:
      break;
  }
}

// r indexes the Layout's per-row vectors in step with Table::rows.
void drawRow(Svg& svg, const Layout& l, const Row& row, std::size_t r) {
  const double y = l.rowY[r];
  if (row.ruleAbove) {
    // The rule sits inside the extra 0.6 of a row that layOutRows added for ruleAbove.
    const double rule = y - kRow * 0.95;
    svg.line(kMargin, rule, l.width - kMargin, rule, "stroke:#000;stroke-width:0.8");
  }
  if (row.kind == Row::Kind::Note) {
    for (std::size_t n = 0; n < l.noteLines[r].size(); ++n)
      svg.text(kMargin, y + static_cast<double>(n) * kNoteRow, l.noteLines[r][n], Anchor::Start, kSmall);
    return;
  }
  // The tooltip group wraps the label, the marks and the cells together.
  if (!row.tooltip.empty()) svg.beginGroup(row.tooltip);
  svg.text(kMargin, y, fitText(row.label, l.labelWidth, kFont, !row.labelStyle.empty()), Anchor::Start,
           row.labelStyle);
  // The marks are centered 0.35 of the font size above the baseline, level with the middle of the
  // text.
  drawMarks(svg, l, row, y - kFont * 0.35);
  for (std::size_t c = 0; c < row.cells.size() && c < l.rights.size(); ++c)
    svg.text(l.rights[c], y, row.cells[c], Anchor::End, row.boldCells ? kBold : "");
  if (!row.tooltip.empty()) svg.endGroup();
}

// A vertical line at x from the header's rule down to the axis, broken
// where a Note row's text runs across the page.
void drawVertical(Svg& svg, const Layout& l, double x, std::string_view style) {
  // noteSpans must run top to bottom, because top only moves down past each note.
  double top = l.headerBottom + 6;
  for (const auto& [noteTop, noteBottom] : l.noteSpans) {
    if (noteTop > top) svg.line(x, top, x, noteTop, style);
    top = std::max(top, noteBottom);
  }
  if (l.axisY > top) svg.line(x, top, x, l.axisY, style);
}

// The title, the headers, and the vertical lines under everything drawn on the axis.
void drawHeaders(Svg& svg, const Layout& l, const Table& t) {
  for (std::size_t n = 0; n < l.titleLines.size(); ++n)
    svg.text(kMargin, l.titleTop + static_cast<double>(n) * kRow * 1.1, l.titleLines[n], Anchor::Start,
             fmt::format("font-weight:bold;font-size:{}px", kTitleFont));
  svg.text(kMargin, l.headerBottom, t.labelHeader, Anchor::Start, kBold);
  for (std::size_t c = 0; c < t.headers.size(); ++c) svg.text(l.rights[c], l.headerBottom, t.headers[c], Anchor::End, kBold);
  if (!t.groupHeader.empty() && l.rights.size() >= 2)
    svg.text((l.rights[0] + kColumnGap + l.rights.back()) / 2, l.headerTop, t.groupHeader, Anchor::Middle, kBold);
  svg.line(kMargin, l.headerBottom + 6, l.width - kMargin, l.headerBottom + 6, "stroke:#000;stroke-width:0.8");
  // The dashed line marks an ORG of 1, and it is drawn only when 1 is on the axis.
  if (l.axis.contains(1)) drawVertical(svg, l, l.axis.position(1), "stroke:#555;stroke-dasharray:4,3");
  if (l.axis.contains(t.reference)) drawVertical(svg, l, l.axis.position(t.reference), "stroke:#000;stroke-dasharray:1,2");
}

// The headers and the vertical lines are drawn before the rows, so the squares and diamonds paint
// over them.
Figure drawTable(const Table& t, const FigureOptions& options) {
  const Layout l = layOut(t, options);
  auto svg = std::make_shared<Svg>(l.width, l.height, kFont);
  drawHeaders(*svg, l, t);
  for (std::size_t r = 0; r < t.rows.size(); ++r) drawRow(*svg, l, t.rows[r], r);
  drawAxis(*svg, l.axis, l.axisY, l.ticks, t.xlabel);
  for (std::size_t n = 0; n < l.footLines.size(); ++n)
    svg->text(kMargin, l.notesY + static_cast<double>(n) * kNoteRow, l.footLines[n], Anchor::Start, kSmall);
  return Figure(std::move(svg));
}

// Only as many rows as there are both results and labels are built, each from its random-effects
// fit.
Table sensitivityTable(const SensitivityRows& s, const FigureOptions& options) {
  Table t;
  t.title = options.title.empty() ? s.title : options.title;
  t.labelHeader = "Studies";
  t.headers = {fmt::format("ORG [{}% CI]", s.overall.level), "k", "I\u00b2", "\u03c4\u00b2"};
  for (std::size_t r = 0; r < s.results.size() && r < s.labels.size(); ++r) {
    const analysis::MetaResult& m = s.results[r];
    Row row;
    row.label = s.labels[r];
    row.org = std::exp(m.random.estimate);
    row.lower = std::exp(m.random.lower);
    row.upper = std::exp(m.random.upper);
    // A fixed share gives every sensitivity row the same square.
    row.share = 0.2;
    row.cells = {intervalText(row.org, row.lower, row.upper), std::to_string(m.k),
                 m.heterogeneity.estimable ? statText(m.heterogeneity.I2, 1) + "%" : "", statText(m.tau2, 4)};
    row.tooltip = row.label + ": ORG " + row.cells[0];
    t.rows.push_back(std::move(row));
  }
  Row all = pooledRow(fmt::format("All studies (random effects, {})", analysis::methodCode(s.overall.method)),
                      s.overall.random, {std::to_string(s.overall.k)}, false);
  all.ruleAbove = true;
  all.anchorsAxis = true;
  t.rows.push_back(std::move(all));
  // The dotted reference line marks the all-studies estimate, which the note pushed just below
  // explains.
  t.reference = std::exp(s.overall.random.estimate);
  t.notes.push_back("Dotted line: the random-effects ORG of all studies.");
  if (!options.xlabel.empty()) t.xlabel = options.xlabel;
  return t;
}

}  // namespace

Figure forestPlot(const PooledStudies& data, const ForestExtras& extras, const FigureOptions& options) {
  return drawTable(forestTable(data, extras, options), options);
}

Figure sensitivityPlot(const SensitivityRows& rows, const FigureOptions& options) {
  return drawTable(sensitivityTable(rows, options), options);
}

}  // namespace ploverix::plot
