// Plots of analysis results, drawn once and written as self-contained SVG
// documents (no scripts, no external fonts or images), or as PDF (fonts
// embedded) and PNG by cairo where the build has it. No statistics of their
// own: every number drawn comes from the results. Every figure function is
// total over the results the analysis can produce: any k, estimates from 0 to
// infinity, NaN, zero-width and infinite intervals; values it cannot place are
// drawn as arrows at the axis's end or left out, never as a NaN coordinate.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/analysis.h"

namespace ploverix::plot {

namespace detail {
class Svg;
}

enum class ImageFormat { Svg, Pdf, Png };

// A figure that cannot be written in the format asked for (a PNG larger than
// cairo's 32767 pixels a side, PDF or PNG in a build without cairo).
struct RenderError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// True when figures can be written in `format` (SVG always; PDF and PNG when
// built with cairo).
bool canEncode(ImageFormat format);

// A drawn figure.
class Figure {
 public:
  explicit Figure(std::shared_ptr<const detail::Svg> drawing) : drawing_(std::move(drawing)) {}
  // The SVG document.
  std::string svg() const;
  // The figure in `format`, a PNG at `dpi` dots per inch (the drawing's
  // pixels are 1/96 inch). Throws RenderError.
  std::string encode(ImageFormat format, double dpi = 300) const;

 private:
  std::shared_ptr<const detail::Svg> drawing_;
};

// The smallest and largest values an ORG axis shows: beyond them a double
// loses the round tick values. Axis ends and ticks asked for beyond them are
// drawn at them.
inline constexpr double kSmallestAxisValue = 1e-30;
inline constexpr double kLargestAxisValue = 1e30;

// What the user chose for a forest, funnel or sensitivity figure.
struct FigureOptions {
  // The ORG axis's ends (0 < lower < upper, each drawn within
  // [kSmallestAxisValue, kLargestAxisValue]); marks beyond them end in arrows.
  std::optional<std::pair<double, double>> xlim;
  // The ORG axis's ticks (values > 0); without xlim the axis runs from the
  // smallest to the largest.
  std::vector<double> at;
  std::string xlabel;  // empty: "Generalized odds ratio (log scale)"
  std::string title;   // empty: none (the funnel plot: its own)
  // The order of the studies' rows: as given, by increasing ORG, by
  // decreasing fixed-effects weight, or by label.
  enum class Sort { File, Effect, Weight, Label };
  Sort sort = Sort::File;
};

// The studies of a meta-analysis as a report holds them: one row per study
// (labels[i] with studies[i]) and their pooled result. Expects
// labels.size() == studies.size() == pooled.k and the pooled weights to hold
// one entry per study.
struct PooledStudies {
  std::span<const std::string> labels;
  std::span<const analysis::StudyEstimate> studies;
  const analysis::MetaResult& pooled;
  // Studies trim-and-fill added (mirror images, indices into `studies`): the
  // funnel plot draws them hollow.
  std::span<const analysis::FilledStudy> filled = {};
  // With subgroups (members indexing `studies`), the forest plot lays out a
  // heading, the studies, the pooled diamond and the heterogeneity of each
  // subgroup, and the test of their differences at the foot.
  const analysis::SubgroupAnalysis* subgroups = nullptr;
};

// What the genetic-association checks add to a forest plot: a mark after
// some studies' labels, diamonds below the pooled rows (a subgroup, the pool
// without some studies; log scale like MetaResult) and note lines at the foot.
struct ForestExtras {
  std::vector<std::string> marks;  // per study (or empty): appended to the label, e.g. a dagger
  struct Diamond {
    std::string label;
    double estimate = 0;
    double lower = 0;
    double upper = 0;
  };
  std::vector<Diamond> diamonds;
  std::vector<std::string> notes;
};

// A forest plot in the manner of metafor's forest(): per study its label, a
// square at the ORG with an area proportional to its inverse-variance weight,
// the confidence interval as a line (an arrow where it leaves the axis), the
// text "ORG [lower, upper]" and the fixed- and random-effects weights; then a
// diamond for each pooled estimate, the prediction interval (when k >= 3), a
// logarithmic ORG axis with round ticks, the dashed line of no effect at 1,
// and a line with Q, its p-value, I2 and tau2. Returns the SVG document.
// Rows sorted by options.sort; with data.subgroups, grouped under headings.
Figure forestPlot(const PooledStudies& data, const ForestExtras& extras = {}, const FigureOptions& options = {});

// A sensitivity figure: one row per pooled result (leave-one-out: "Omitting
// LABEL"; cumulative: "+ LABEL", in order of addition), each its
// random-effects ORG as a point with its interval, the text "ORG [lower,
// upper]", k, I2 and tau2; the full pool's diamond at the foot with a dotted
// line through it. Expects rows.size() == results.size().
struct SensitivityRows {
  std::string title;  // "Leave-one-out", "Cumulative meta-analysis"
  std::vector<std::string> labels;
  std::span<const analysis::MetaResult> results;
  const analysis::MetaResult& overall;
};
Figure sensitivityPlot(const SensitivityRows& rows, const FigureOptions& options = {});

// A funnel plot of the studies (at least one, with finite ln ORG and SE > 0):
// one dot per study at its ORG (logarithmic axis with round ticks) against
// the standard error of its ln ORG (0 at the top), the vertical line of the
// fixed-effects estimate, the shaded pseudo-confidence region
// exp(estimate -+ z se) at the pooled result's level, the dashed line of no
// effect at 1, and a note saying so. Returns the SVG document.
// Studies without a finite ln ORG and a finite SE > 0 are left out (and
// counted in the note).
Figure funnelPlot(const PooledStudies& data, const FigureOptions& options = {});

// ===========================================================================
// Genome-wide scans: many markers, each with a pooled p-value. Both figures
// bin their points at the resolution of the drawing (one mark per occupied
// cell of about a pixel), so a million markers make a file of at most some
// ten thousand marks that any viewer opens at once.

// What a Manhattan plot shows: -log10 p of markers along the genome. Each
// chromosome gets a width proportional to its length; a point's x runs from 0
// to its chromosome's length (a position in base pairs, or a marker's rank
// when positions are unknown). Expects point.chromosome < chromosomes.size()
// and finite values >= 0.
struct ManhattanData {
  struct Chromosome {
    std::string name;
    double length = 0;
  };
  struct Point {
    std::size_t chromosome = 0;
    double x = 0;
    double minusLog10P = 0;
  };
  std::vector<Chromosome> chromosomes;  // in genome order
  std::vector<Point> points;
  std::string title;
  std::size_t markers = 0;     // the markers behind the points (0: one per point)
  double significance = 5e-8;  // the dashed line; points above it are drawn in red
  double suggestive = 1e-5;    // the dotted line
};

// A Manhattan plot: chromosomes in alternating shades with their names under
// the axis, a -log10 p axis with round ticks, the two threshold lines and a
// note of the number of markers drawn. Returns the SVG document.
std::string manhattanPlot(const ManhattanData& data);

// What a QQ plot shows: observed against expected -log10 p of the markers
// sorted by p (expected -log10((i - 0.5) / n) for the i-th smallest of n),
// as points already thinned by the caller or not, and the genomic inflation.
struct QqData {
  struct Point {
    double expected = 0;
    double observed = 0;
  };
  std::vector<Point> points;
  std::size_t markers = 0;  // n
  double lambda = 0;        // NaN: not shown
  std::string title;
};

// A QQ plot: the points, the diagonal of no inflation, axes with round ticks
// and "lambda = ..." in the corner. Returns the SVG document.
std::string qqPlot(const QqData& data);

}  // namespace ploverix::plot
