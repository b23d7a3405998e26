// Sensitivity analyses: leave-one-out, cumulative and subgroup pooling, each
// a pool of a subset of the studies (leave-one-out and cumulative rows without
// a copy of the subset).

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/internal.h"

namespace ploverix::analysis {
namespace {

using internal::kNaN;

// Only the counts are compared here; the values themselves are checked later, when the variances
// are computed.
void checkSameLength(std::span<const double> lnOrg, std::span<const double> seLnOrg) {
  if (lnOrg.size() != seLnOrg.size())
    throw InvalidArgument("the estimates and standard errors differ in number");
}

// Each index must be below k and appear once: for k = 3, {2, 0, 2} fails at the second 2. With k =
// 0, an empty order passes.
void checkPermutation(std::span<const std::size_t> order, std::size_t k) {
  if (order.size() != k) throw InvalidArgument("the order is not a permutation of the studies");
  std::vector<bool> seen(k, false);
  for (std::size_t i : order) {
    if (i >= k || seen[i]) throw InvalidArgument("the order is not a permutation of the studies");
    seen[i] = true;
  }
}

// The chosen studies are copied in subset order, with their group sizes only when sizes were
// given, and pooled as a fresh set.
MetaResult poolSubset(std::span<const double> lnOrg, std::span<const double> seLnOrg,
                      std::span<const std::size_t> subset, const MetaOptions& options,
                      std::span<const GroupSizes> sizes) {
  std::vector<double> y, se;
  std::vector<GroupSizes> n;
  y.reserve(subset.size());
  se.reserve(subset.size());
  for (std::size_t i : subset) {
    y.push_back(lnOrg[i]);
    se.push_back(seLnOrg[i]);
    if (!sizes.empty()) n.push_back(sizes[i]);
  }
  // The HKSJ variance needs residual degrees of freedom: a single study keeps
  // the normal interval of its own estimate.
  if (subset.size() == 1 && options.hksj) {
    MetaOptions normal = options;
    normal.hksj = false;
    return poolStudies(y, se, normal, n);
  }
  return poolStudies(y, se, options, n);
}

// Cochran's Q of means with standard errors, against their weighted mean.
BetweenTest between(const std::vector<double>& mean, const std::vector<double>& se) {
  // Each mean is weighted by 1 / se^2 around the weighted centre. For means 0 and 1, each with se
  // 1, the centre is 0.5, Q = 0.25 + 0.25 = 0.5 and df = 1.
  BetweenTest t;
  t.df = static_cast<double>(mean.size()) - 1;
  double sumW = 0, sumWY = 0;
  for (std::size_t g = 0; g < mean.size(); ++g) {
    const double w = 1 / (se[g] * se[g]);
    sumW += w;
    sumWY += w * mean[g];
  }
  const double centre = sumWY / sumW;
  for (std::size_t g = 0; g < mean.size(); ++g) {
    const double r = (mean[g] - centre) / se[g];
    t.Q += r * r;
  }
  // A single group keeps its Q of 0 with a NaN p-value. With df > 0, a non-finite Q is reported as
  // NaN.
  if (!(t.df > 0) || !std::isfinite(t.Q)) {
    t.Q = t.df > 0 ? kNaN : t.Q;
    t.p = kNaN;
    return t;
  }
  t.p = internal::chiSquaredUpper(t.Q, t.df);
  return t;
}

}  // namespace

// The variances are computed and checked once here, then shared by every leave-one-out and
// cumulative row.
SensitivityPools::SensitivityPools(std::span<const double> lnOrg, std::span<const double> seLnOrg,
                                   const MetaOptions& options, std::span<const GroupSizes> sizes,
                                   std::span<const std::size_t> order)
    : options_(options), y_(lnOrg), sizes_(sizes) {
  checkSameLength(lnOrg, seLnOrg);
  internal::checkSizes(lnOrg, sizes);
  internal::checkLevel(options.level);
  v_ = internal::checkedVariances(lnOrg, seLnOrg);
  // With no order, cumulative rows follow the studies as given, and nothing is copied.
  if (order.empty()) return;
  checkPermutation(order, lnOrg.size());
  // The identity permutation also skips the copies; an empty orderedY_ is what later tells
  // cumulative to use the file order.
  bool fileOrder = true;
  for (std::size_t j = 0; j < order.size(); ++j) fileOrder = fileOrder && order[j] == j;
  if (fileOrder) return;
  // Any other order stores permuted copies of the estimates, variances and sizes for the
  // cumulative rows.
  for (const std::size_t i : order) {
    orderedY_.push_back(lnOrg[i]);
    orderedV_.push_back(v_[i]);
    if (!sizes.empty()) orderedSizes_.push_back(sizes[i]);
  }
}

MetaResult SensitivityPools::pool(std::span<const double> y, std::span<const double> v,
                                  std::span<const GroupSizes> sizes, std::size_t omit) const {
  // The HKSJ variance needs residual degrees of freedom: a single study keeps
  // the normal interval of its own estimate.
  const std::size_t k = y.size() - (omit < y.size() ? 1 : 0);
  // k counts the studies left after the omission; a one-study row drops HKSJ, as poolSubset does.
  if (k == 1 && options_.hksj) {
    MetaOptions normal = options_;
    normal.hksj = false;
    return internal::poolRow(y, v, omit, normal, sizes);
  }
  return internal::poolRow(y, v, omit, options_, sizes);
}

MetaResult SensitivityPools::leaveOneOut(std::size_t left) const {
  // At least two studies are needed so that every row still pools one.
  if (y_.size() < 2) throw NotEnoughStudies("leave-one-out", y_.size(), 2);
  if (left >= y_.size()) throw InvalidArgument("the study to leave out is not one of the studies");
  return pool(y_, v_, sizes_, left);
}

// Row j pools the first j + 1 studies in the chosen order.
MetaResult SensitivityPools::cumulative(std::size_t j) const {
  if (j >= y_.size()) throw InvalidArgument("the cumulative row is not one of the studies");
  const bool ordered = !orderedY_.empty();
  const std::span<const double> y = ordered ? std::span<const double>(orderedY_) : y_;
  const std::span<const double> v = ordered ? std::span<const double>(orderedV_) : std::span<const double>(v_);
  std::span<const GroupSizes> sizes = ordered ? std::span<const GroupSizes>(orderedSizes_) : sizes_;
  // Sizes are trimmed only when given; an empty span still means no case and control counts.
  if (!sizes.empty()) sizes = sizes.first(j + 1);
  // The largest size_t is at least y.size(), so no study is omitted.
  return pool(y.first(j + 1), v.first(j + 1), sizes, std::numeric_limits<std::size_t>::max());
}

std::vector<MetaResult> leaveOneOut(std::span<const double> lnOrg,
                                    std::span<const double> seLnOrg, const MetaOptions& options,
                                    std::span<const GroupSizes> sizes) {
  checkSameLength(lnOrg, seLnOrg);
  // The count is checked before the constructor, so fewer than two studies fail here before any
  // standard error is inspected.
  if (lnOrg.size() < 2) throw NotEnoughStudies("leave-one-out", lnOrg.size(), 2);
  const SensitivityPools pools(lnOrg, seLnOrg, options, sizes);
  std::vector<MetaResult> out;
  out.reserve(lnOrg.size());
  for (std::size_t left = 0; left < lnOrg.size(); ++left) out.push_back(pools.leaveOneOut(left));
  return out;
}

std::vector<MetaResult> cumulative(std::span<const double> lnOrg, std::span<const double> seLnOrg,
                                   std::span<const std::size_t> order, const MetaOptions& options,
                                   std::span<const GroupSizes> sizes) {
  checkSameLength(lnOrg, seLnOrg);
  // The permutation is checked first: an empty order with studies throws, while no studies with an
  // empty order return no rows.
  checkPermutation(order, lnOrg.size());
  if (order.empty()) return {};
  const SensitivityPools pools(lnOrg, seLnOrg, options, sizes, order);
  std::vector<MetaResult> out;
  out.reserve(order.size());
  for (std::size_t j = 0; j < order.size(); ++j) out.push_back(pools.cumulative(j));
  return out;
}

// NaN keys are rejected because they would break the comparison the sort relies on; infinities are
// allowed.
std::vector<std::size_t> orderBy(std::span<const double> keys) {
  for (double x : keys)
    if (std::isnan(x)) throw InvalidArgument("an ordering value is not a number");
  std::vector<std::size_t> order(keys.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // The sort is stable, so ties keep file order: keys {2, 1, 2} give {1, 0, 2}.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  return order;
}

SubgroupAnalysis analyseSubgroups(std::span<const double> lnOrg, std::span<const double> seLnOrg,
                                  std::span<const std::string> subgroup,
                                  const MetaOptions& options, std::span<const GroupSizes> sizes) {
  checkSameLength(lnOrg, seLnOrg);
  internal::checkSizes(lnOrg, sizes);
  if (subgroup.size() != lnOrg.size())
    throw InvalidArgument("the subgroup names and the studies differ in number");
  SubgroupAnalysis s;
  // Subgroups are numbered by first appearance, and names must match exactly; each name is
  // searched among those seen so far.
  for (std::size_t i = 0; i < subgroup.size(); ++i) {
    const auto it = std::find(s.names.begin(), s.names.end(), subgroup[i]);
    if (it == s.names.end()) {
      s.names.push_back(subgroup[i]);
      s.members.push_back({i});
    } else {
      s.members[static_cast<std::size_t>(it - s.names.begin())].push_back(i);
    }
  }
  // Only no studies at all leave no names.
  if (s.names.empty()) throw TooFewStudies(0);
  std::vector<double> randomMean, randomSe, fixedMean, fixedSe;
  for (const auto& members : s.members) {
    // Each subgroup is pooled from copies through poolSubset, which also checks that subset's
    // estimates and standard errors.
    s.fits.push_back(poolSubset(lnOrg, seLnOrg, members, options, sizes));
    const MetaResult& fit = s.fits.back();
    randomMean.push_back(fit.random.estimate);
    randomSe.push_back(fit.random.se);
    fixedMean.push_back(fit.fixed.estimate);
    fixedSe.push_back(fit.fixed.se);
  }
  // The random-effects test uses each subgroup's random se, which is the HKSJ se when that option
  // is on.
  s.random = between(randomMean, randomSe);
  // Q between the fixed-effects means equals Q(all) - sum Q(within) exactly
  // in real arithmetic; computing it from the means avoids the cancellation.
  s.fixed = between(fixedMean, fixedSe);
  return s;
}

}  // namespace ploverix::analysis
