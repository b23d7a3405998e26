// Plots of analysis results as self-contained SVG documents (no scripts, no
// external fonts or images), for a browser, a vector editor or rsvg-convert.
// No statistics of their own: every number drawn comes from the results.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "analysis/analysis.h"

namespace ploverix::plot {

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
std::string forestPlot(const PooledStudies& data, const ForestExtras& extras = {});

// A funnel plot of the studies (at least one, with finite ln ORG and SE > 0):
// one dot per study at its ORG (logarithmic axis with round ticks) against
// the standard error of its ln ORG (0 at the top), the vertical line of the
// fixed-effects estimate, the shaded pseudo-confidence region
// exp(estimate -+ z se) at the pooled result's level, the dashed line of no
// effect at 1, and a note saying so. Returns the SVG document.
std::string funnelPlot(const PooledStudies& data);

}  // namespace ploverix::plot
