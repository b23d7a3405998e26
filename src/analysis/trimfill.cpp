// Trim-and-fill (Duval and Tweedie 2000): the number of studies missing on one
// side of the funnel, estimated by iterating trim, re-estimate and rank; the
// missing studies are the mirror images of the most extreme ones.

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/internal.h"

namespace ploverix::analysis {
namespace {

constexpr int kMaxIterations = 100;

// The mean the algorithm trims around: random effects with the estimator of
// the options, or fixed effects.
double centre(std::span<const double> y, std::span<const double> se,
              const TrimFillOptions& options) {
  MetaOptions meta = options.meta;
  meta.hksj = false;
  const MetaResult r = poolStudies(y, se, meta);
  return options.randomEffects ? r.random.estimate : r.fixed.estimate;
}

struct Step {
  double k0 = 0;
  double seK0 = 0;
};

// One estimate of k0 from the signed ranks of y - beta (y sorted ascending,
// missing studies on the left). Ties in |y - beta| are ranked by position.
Step estimateK0(const std::vector<double>& y, double beta, TrimFillEstimator estimator) {
  const std::size_t k = y.size();
  const double kd = static_cast<double>(k);
  std::vector<std::size_t> order(k);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::fabs(y[a] - beta) < std::fabs(y[b] - beta);
  });
  double positiveRanks = 0, largestNegative = 0;
  for (std::size_t r = 0; r < k; ++r) {
    const double d = y[order[r]] - beta;
    const double rank = static_cast<double>(r + 1);
    if (d > 0) positiveRanks += rank;
    if (d < 0) largestNegative = std::max(largestNegative, rank);
  }
  Step s;
  if (estimator == TrimFillEstimator::R0) {
    // The run of positive residuals among the largest |y - beta|, less one.
    s.k0 = kd - largestNegative - 1;
    s.seK0 = std::sqrt(2 * std::max(0.0, s.k0) + 2);
  } else {
    const double k0 = (4 * positiveRanks - kd * (kd + 1)) / (2 * kd - 1);
    const double varSr = (kd * (kd + 1) * (2 * kd + 1) + 10 * k0 * k0 * k0 + 27 * k0 * k0 +
                          17 * k0 - 18 * kd * k0 * k0 - 18 * kd * k0 + 6 * kd * kd * k0) /
                         24;
    s.k0 = k0;
    s.seK0 = 4 * std::sqrt(varSr) / (2 * kd - 1);
  }
  // R's round(): halves to even, as std::nearbyint in the default mode.
  s.k0 = std::max(0.0, std::nearbyint(s.k0));
  s.seK0 = std::max(0.0, s.seK0);
  if (std::isnan(s.seK0)) s.seK0 = internal::kNaN;
  return s;
}

}  // namespace

TrimFill trimAndFill(std::span<const double> lnOrg, std::span<const double> seLnOrg,
                     const TrimFillOptions& options) {
  const MetaResult all = poolStudies(lnOrg, seLnOrg, options.meta);  // checks the studies
  const std::size_t k = lnOrg.size();
  if (k < 3) throw NotEnoughStudies("trim-and-fill", k, 3);
  std::vector<double> v(k);
  for (std::size_t i = 0; i < k; ++i) v[i] = seLnOrg[i] * seLnOrg[i];

  TrimFill t;
  t.estimator = options.estimator;
  t.sideEstimated = !options.side;
  if (options.side) {
    t.side = *options.side;
  } else {
    const auto method = options.randomEffects ? std::optional(options.meta.tau2) : std::nullopt;
    t.side = internal::asymmetrySlope(lnOrg, v, method) < 0 ? FunnelSide::Right : FunnelSide::Left;
  }
  // Work with the missing studies on the left: flip the sign for the right.
  const double flip = t.side == FunnelSide::Right ? -1 : 1;
  std::vector<std::size_t> order(k);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return flip * lnOrg[a] < flip * lnOrg[b]; });
  std::vector<double> y(k), se(k);
  for (std::size_t j = 0; j < k; ++j) {
    y[j] = flip * lnOrg[order[j]];
    se[j] = seLnOrg[order[j]];
  }

  std::size_t k0 = 0;
  double beta = 0;
  for (std::size_t previous = k + 1; k0 != previous;) {
    previous = k0;
    if (++t.iterations > kMaxIterations) throw NoConvergence("trim-and-fill", kMaxIterations);
    const std::size_t kept = k - k0;
    beta = centre(std::span(y).first(kept), std::span(se).first(kept), options);
    const Step s = estimateK0(y, beta, options.estimator);
    k0 = std::min(static_cast<std::size_t>(s.k0), k - 1);
    t.seK0 = s.seK0;
  }
  t.k0 = k0;
  t.pK0 = options.estimator == TrimFillEstimator::R0 ? std::pow(0.5, static_cast<double>(k0) + 1)
                                                     : internal::kNaN;
  std::vector<double> yAll(lnOrg.begin(), lnOrg.end()), seAll(seLnOrg.begin(), seLnOrg.end());
  for (std::size_t j = k - k0; j < k; ++j) {
    const FilledStudy f{flip * (2 * beta - y[j]), se[j], order[j]};
    t.filled.push_back(f);
    yAll.push_back(f.lnOrg);
    seAll.push_back(f.seLnOrg);
  }
  t.adjusted = k0 > 0 ? poolStudies(yAll, seAll, options.meta) : all;
  return t;
}

}  // namespace ploverix::analysis
