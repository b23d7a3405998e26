// Inverse-variance pooling on the log scale: fixed effects, random effects with
// three estimators of tau2 (REML at the global maximum of its likelihood),
// Q-profile limits, HKSJ and the prediction interval.

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/math.h"

namespace ploverix::analysis {
namespace {

using internal::kInfinity;
using internal::kNaN;

// The studies of a (meta-)regression: y with variances v and, for a
// regression on one covariate, x (empty for the intercept alone); every study
// but `omit` when it is set (leave-one-out without a copy of the others).
struct Design {
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::span<const double> y;
  std::span<const double> v;
  std::span<const double> x;
  std::size_t omit = kNone;
  double columns() const { return x.empty() ? 1 : 2; }
  std::size_t count() const { return y.size() - (omit < y.size() ? 1 : 0); }
  double k() const { return static_cast<double>(count()); }
  // visit(i) for each study in order: the sums of every pass are taken in
  // the order of a copy of the studies, so a row has the bits of its copy.
  template <class Visit>
  void forEach(Visit&& visit) const {
    for (std::size_t i = 0; i < y.size(); ++i)
      if (i != omit) visit(i);
  }
};

// The weighted least-squares fit at tau2 with weights w = 1 / (v + tau2):
// coefficients, the residual Q = sum w r^2, y'PPy = sum w^2 r^2, tr P, and
// ln det(X'WX), where P = W - W X (X'WX)^-1 X'W.
struct Fit {
  double sumW = 0;
  double mean = 0;   // intercept
  double slope = 0;  // 0 without a covariate
  double q = 0;
  double yPPy = 0;
  double traceP = 0;
  double logDetXWX = 0;
};

// The intercept alone: three sums and the residual pass, the whole cost of a
// REML scan over a million studies.
Fit fitMeanAt(const Design& d, double tau2) {
  double sw = 0, swy = 0, s2 = 0;
  d.forEach([&](std::size_t i) {
    const double w = 1 / (d.v[i] + tau2);
    sw += w;
    swy += w * d.y[i];
    s2 += w * w;
  });
  Fit f;
  f.sumW = sw;
  f.mean = swy / sw;
  f.traceP = sw - s2 / sw;
  f.logDetXWX = std::log(sw);
  d.forEach([&](std::size_t i) {
    const double w = 1 / (d.v[i] + tau2);
    const double wr = w * (d.y[i] - f.mean);
    f.q += wr * (d.y[i] - f.mean);
    f.yPPy += wr * wr;
  });
  return f;
}

Fit fitAt(const Design& d, double tau2) {
  if (d.x.empty()) return fitMeanAt(d, tau2);
  // Sums of w, w x, w x^2, w y, w x y and of w^2 x^j for the trace.
  double sw = 0, swx = 0, swxx = 0, swy = 0, swxy = 0, s2 = 0, s2x = 0, s2xx = 0;
  d.forEach([&](std::size_t i) {
    const double w = 1 / (d.v[i] + tau2);
    const double x = d.x[i];
    sw += w;
    swx += w * x;
    swxx += w * x * x;
    swy += w * d.y[i];
    swxy += w * x * d.y[i];
    s2 += w * w;
    s2x += w * w * x;
    s2xx += w * w * x * x;
  });
  Fit f;
  f.sumW = sw;
  const double det = sw * swxx - swx * swx;
  f.slope = (sw * swxy - swx * swy) / det;
  f.mean = (swy - f.slope * swx) / sw;
  f.traceP = sw - (swxx * s2 - 2 * swx * s2x + sw * s2xx) / det;
  f.logDetXWX = std::log(det);
  d.forEach([&](std::size_t i) {
    const double w = 1 / (d.v[i] + tau2);
    const double r = d.y[i] - f.mean - f.slope * d.x[i];
    f.q += w * r * r;
    f.yPPy += w * w * r * r;
  });
  return f;
}

// tr P at tau2 = 0 for the intercept alone, sum w - sum w^2 / sum w, written
// as 2 sum_{i<j} w_i w_j / sum w: a sum of positive terms, so a dominant
// weight cannot cancel the others away.
double tracePAtZero(const Design& d) {
  if (!d.x.empty()) return fitAt(d, 0).traceP;
  double sumW = 0;
  double pairs = 0;
  d.forEach([&](std::size_t i) {
    const double w = 1 / d.v[i];
    pairs += w * sumW;
    sumW += w;
  });
  return 2 * pairs / sumW;
}

double derSimonianLaird(const Design& d) {
  const double df = d.k() - d.columns();
  return std::max(0.0, (fitAt(d, 0).q - df) / tracePAtZero(d));
}

// Root of Q(tau2) = target for tau2 >= 0, Q strictly decreasing from Q(0) >
// target towards 0.
double solveGeneralizedQ(const Design& d, double target, const char* what) {
  return internal::findRootAbove([&](double tau2) { return fitAt(d, tau2).q - target; }, 0.0,
                                 1.0, what);
}

double pauleMandel(const Design& d) {
  const double df = d.k() - d.columns();
  if (fitAt(d, 0).q <= df) return 0;
  return solveGeneralizedQ(d, df, "the Paule-Mandel estimate of tau2");
}

// The restricted log-likelihood as metafor's logLik reports it:
// -((k - p) ln 2 pi - ln det X'X + sum ln(v + tau2) + ln det X'WX + Q) / 2.
double restrictedLogLikelihood(const Design& d, double tau2, const Fit& f) {
  double logDetXX = std::log(d.k());
  if (!d.x.empty()) {
    double sx = 0, sxx = 0;
    d.forEach([&](std::size_t i) {
      sx += d.x[i];
      sxx += d.x[i] * d.x[i];
    });
    logDetXX = std::log(d.k() * sxx - sx * sx);
  }
  double sumLogV = 0;
  d.forEach([&](std::size_t i) { sumLogV += std::log(d.v[i] + tau2); });
  return -((d.k() - d.columns()) * std::log(2 * std::numbers::pi) - logDetXX + sumLogV +
           f.logDetXWX + f.q) /
         2;
}

// No stationary point of the restricted likelihood lies above this bound.
// At a root of the score, sum w^2 r^2 = tr P gives
//   tau2 = sum w^2 (r^2 - v) / sum w^2 + tr((X'WX)^-1 X'W^2X) / sum w^2,
// whose last term is at most p max w / sum w^2 <= p (max v + tau2) / k, so
// tau2 (k - p) <= k max r^2 + p max v. For the intercept alone the mean lies
// between the smallest and the largest y, so r^2 <= R^2 (R the range of y);
// with a covariate, w_i r_i^2 <= sum w (y - mean)^2 (the intercept-only fit
// is a sub-model) gives r_i^2 <= k R^2 max v / min v.
double stationaryBound(const Design& d) {
  double yMin = kInfinity, yMax = -kInfinity, vMin = kInfinity, vMax = -kInfinity;
  d.forEach([&](std::size_t i) {
    yMin = std::min(yMin, d.y[i]);
    yMax = std::max(yMax, d.y[i]);
    vMin = std::min(vMin, d.v[i]);
    vMax = std::max(vMax, d.v[i]);
  });
  const double range2 = (yMax - yMin) * (yMax - yMin);
  const double r2 = d.x.empty() ? range2 : d.k() * range2 * vMax / vMin;
  const double bound = (d.k() * r2 + d.columns() * vMax) / (d.k() - d.columns());
  return std::min(bound, std::numeric_limits<double>::max());
}

// Grid of the scan: 0, then geometric from a ten-thousandth of the smallest
// variance (below it the weights change by less than 1e-4) up to the bound,
// neighbours 5% apart or, over more than 20 decades, 160 points (14% apart for
// the widest spread of variances a double allows). The likelihood is a sum of
// terms in ln(v + tau2), whose bumps are wide on the log scale; two peaks
// closer than a grid step hardly dip between them, so that missing the pair
// costs a log-likelihood difference far below the rounding of a report.
// Each point costs two passes over the studies: 160 passes take about 2
// seconds for a million studies.
std::vector<double> scanGrid(const Design& d, double bound) {
  std::vector<double> grid{0.0};
  double vMin = kInfinity;
  d.forEach([&](std::size_t i) { vMin = std::min(vMin, d.v[i]); });
  const double lo = vMin * 1e-4;
  if (!(bound > lo)) {
    grid.push_back(std::max(bound, lo));
    return grid;
  }
  const double decades = std::log(bound / lo);
  const double steps = std::min(159.0, std::ceil(decades / std::log(1.05)));
  for (int i = 0; i <= static_cast<int>(steps); ++i)
    grid.push_back(lo * std::exp(decades * i / steps));
  return grid;
}

Tau2Fit restrictedMaximumLikelihood(const Design& d) {
  const std::string what = "the restricted maximum likelihood estimate of tau2";
  int evaluations = 0;
  auto score = [&](double tau2) {
    ++evaluations;
    const Fit f = fitAt(d, tau2);
    return f.yPPy - f.traceP;
  };
  // Local maxima: the boundary 0 when the score there is not positive, and
  // every root where the score turns from positive to negative.
  std::vector<double> peaks;
  const std::vector<double> grid = scanGrid(d, stationaryBound(d));
  std::vector<double> s(grid.size());
  for (std::size_t i = 0; i < grid.size(); ++i) s[i] = score(grid[i]);
  if (!(s[0] > 0)) peaks.push_back(0);
  for (std::size_t i = 1; i < grid.size(); ++i)
    if (s[i - 1] > 0 && !(s[i] > 0))
      peaks.push_back(internal::findRoot(score, grid[i - 1], grid[i], s[i - 1], s[i], what));
  // Rounding can leave the score a hair above 0 at the bound itself.
  if (s.back() > 0) peaks.push_back(internal::findRootAbove(score, grid.back(), 2 * grid.back(), what));

  Tau2Fit best;
  best.iterations = evaluations;
  std::vector<double> logLik;
  for (double t : peaks) logLik.push_back(restrictedLogLikelihood(d, t, fitAt(d, t)));
  const std::size_t top =
      static_cast<std::size_t>(std::max_element(logLik.begin(), logLik.end()) - logLik.begin());
  best.tau2 = peaks[top];
  best.logLikelihood = logLik[top];
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    if (i == top) continue;
    const double gap = logLik[top] - logLik[i];
    if (!best.otherMaximum || gap < best.otherMaximum->logLikelihoodGap)
      best.otherMaximum = MetaResult::OtherMaximum{peaks[i], gap};
  }
  return best;
}

Tau2Fit fit(const Design& d, Tau2Method method) {
  if (d.k() - d.columns() < 1) return {};
  switch (method) {
    case Tau2Method::DerSimonianLaird:
      return {derSimonianLaird(d), 0, kNaN, std::nullopt};
    case Tau2Method::RestrictedMaximumLikelihood:
      return restrictedMaximumLikelihood(d);
    case Tau2Method::PauleMandel:
      return {pauleMandel(d), 0, kNaN, std::nullopt};
  }
  return {};
}

// Mean, SE, limits, statistic and (with `weights`) percent weights for
// weights 1 / (v + tau2).
PooledEstimate pool(const Design& d, double tau2, double zCrit, bool weights) {
  PooledEstimate p;
  const Fit f = fitAt(d, tau2);
  p.estimate = f.mean;
  p.se = std::sqrt(1 / f.sumW);
  p.lower = p.estimate - zCrit * p.se;
  p.upper = p.estimate + zCrit * p.se;
  p.statistic = p.estimate / p.se;
  p.df = kInfinity;
  p.p = internal::twoSidedP(p.statistic, p.df);
  if (!weights) return p;
  p.weights.reserve(d.count());
  d.forEach([&](std::size_t i) { p.weights.push_back(100 / (d.v[i] + tau2) / f.sumW); });
  return p;
}

// Hartung-Knapp / Sidik-Jonkman: the weighted residual variance of the
// random-effects fit scales the variance of the mean; under adhoc the scale is
// at least 1 (metafor's test = "adhoc").
void applyHksj(const Design& d, double tau2, bool adhoc, double alpha, PooledEstimate& p) {
  const double df = d.k() - 1;
  const Fit f = fitAt(d, tau2);
  double scale = df > 0 ? f.q / df : kNaN;
  // Equal estimates leave residuals of rounding alone (a few units in the
  // last place of the largest |y|): that is a variance of exactly 0, not a
  // tiny one that would give t = 1e16 and p = 0.
  double largest = 0, spread = 0;
  d.forEach([&](std::size_t i) {
    largest = std::max(largest, std::fabs(d.y[i]));
    spread = std::max(spread, std::fabs(d.y[i] - f.mean));
  });
  if (df > 0 && spread <= 8 * std::numeric_limits<double>::epsilon() * largest) scale = 0;
  if (adhoc && scale < 1) {
    scale = 1;
    p.truncated = true;
  }
  p.se = std::sqrt(scale / f.sumW);
  p.df = df;
  const double tCrit =
      df > 0 ? internal::bm::quantile(internal::bm::complement(internal::StudentsT(df), alpha / 2))
             : kNaN;
  p.lower = p.estimate - tCrit * p.se;
  p.upper = p.estimate + tCrit * p.se;
  p.zeroVariance = p.se == 0;
  p.statistic = p.zeroVariance ? kNaN : p.estimate / p.se;
  p.p = internal::twoSidedP(p.statistic, df);
}

// Cochran's Q, I2, H2 and the Q-profile limits (Viechtbauer 2007): the limits
// are the tau2 at which the generalized Q reaches the upper and lower alpha/2
// chi-squared(k - 1) quantiles; a limit whose equation has no root is 0.
// Without `limits` the limits are NaN.
void heterogeneity(const Design& d, double alpha, bool limits, MetaResult& r) {
  Heterogeneity& h = r.heterogeneity;
  const double df = d.k() - 1;
  h.df = df;
  if (d.count() == 1) {
    h.Q = 0;
    h.p = 1;
    h.I2 = 0;
    h.H2 = 1;
    h.I2Lower = h.I2Upper = h.H2Lower = h.H2Upper = kNaN;
    h.typicalVariance = kNaN;
    h.estimable = false;
    r.tau2Lower = r.tau2Upper = kNaN;
    return;
  }
  h.Q = fitAt(d, 0).q;
  h.p = internal::chiSquaredUpper(h.Q, df);
  h.typicalVariance = df / tracePAtZero(d);
  const double s2 = h.typicalVariance;
  auto i2 = [s2](double tau2) { return 100 * tau2 / (s2 + tau2); };
  auto h2 = [s2](double tau2) { return tau2 / s2 + 1; };
  h.I2 = i2(r.tau2);
  h.H2 = h2(r.tau2);
  if (!limits) {
    h.I2Lower = h.I2Upper = h.H2Lower = h.H2Upper = kNaN;
    r.tau2Lower = r.tau2Upper = kNaN;
    return;
  }
  const internal::ChiSquared chi(df);
  const double critUpper = internal::bm::quantile(internal::bm::complement(chi, alpha / 2));
  const double critLower = internal::bm::quantile(chi, alpha / 2);
  r.tau2Lower =
      h.Q > critUpper ? solveGeneralizedQ(d, critUpper, "the lower Q-profile limit of tau2") : 0;
  r.tau2Upper =
      h.Q > critLower ? solveGeneralizedQ(d, critLower, "the upper Q-profile limit of tau2") : 0;
  h.I2Lower = i2(r.tau2Lower);
  h.I2Upper = i2(r.tau2Upper);
  h.H2Lower = h2(r.tau2Lower);
  h.H2Upper = h2(r.tau2Upper);
  h.pointOutsideInterval = r.tau2 < r.tau2Lower || r.tau2 > r.tau2Upper;
}

PoolCounts countsOf(const Design& d, std::span<const GroupSizes> sizes) {
  PoolCounts c;
  c.studies = d.count();
  if (sizes.empty()) return c;
  c.cases = c.controls = 0;
  d.forEach([&](std::size_t i) {
    c.cases += sizes[i].cases;
    c.controls += sizes[i].controls;
  });
  c.subjects = c.cases + c.controls;
  return c;
}

// The variances of the studies, after checking what poolStudies promises.
std::vector<double> variances(std::span<const double> lnOrg, std::span<const double> seLnOrg) {
  if (lnOrg.size() != seLnOrg.size())
    throw InvalidArgument("the estimates and standard errors differ in number");
  if (lnOrg.empty()) throw TooFewStudies(0);
  std::vector<double> v(lnOrg.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (!std::isfinite(lnOrg[i])) throw NotPoolable(i, NotPoolable::Reason::NonFiniteEstimate);
    const double se = seLnOrg[i];
    v[i] = se * se;
    if (!(std::isfinite(se) && se > 0 && std::isfinite(v[i]) && v[i] > 0))
      throw NotPoolable(i, NotPoolable::Reason::BadStandardError);
  }
  return v;
}

}  // namespace

Tau2Fit fitTau2(std::span<const double> y, std::span<const double> v, Tau2Method method) {
  return fit(Design{y, v, {}}, method);
}

double estimateTau2(std::span<const double> y, std::span<const double> v, Tau2Method method) {
  return fitTau2(y, v, method).tau2;
}

double internal::asymmetrySlope(std::span<const double> y, std::span<const double> v,
                                std::optional<Tau2Method> method) {
  std::vector<double> x(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) x[i] = std::sqrt(v[i]);
  const Design d{y, v, x};
  const double tau2 = method ? fit(d, *method).tau2 : 0;
  return fitAt(d, tau2).slope;
}

GroupSizes groupSizes(const Table& table) {
  validateTable(table);
  GroupSizes s;
  for (int i = 0; i < table.groups; ++i)
    for (int j = 0; j < table.genotypes; ++j) (i == 0 ? s.controls : s.cases) += table.count(i, j);
  return s;
}

namespace {

// The pool of the studies of `d` (checked); each study's weight with `weights`.
MetaResult poolDesign(const Design& d, const MetaOptions& options, std::span<const GroupSizes> sizes,
                      bool weights) {
  internal::checkLevel(options.level);
  const std::size_t k = d.count();
  MetaResult r;
  r.k = k;
  r.level = options.level;
  r.method = options.tau2;
  r.hksj = options.hksj;
  r.counts = countsOf(d, sizes);
  const double alpha = 1 - options.level / 100;
  const double zCrit = internal::normalCritical(options.level);

  r.fixed = pool(d, 0, zCrit, weights);
  const Tau2Fit est = fit(d, options.tau2);
  r.tau2 = est.tau2;
  r.tau = std::sqrt(r.tau2);
  r.iterations = est.iterations;
  r.logLikelihood = est.logLikelihood;
  r.otherMaximum = est.otherMaximum;
  r.closeMaxima = est.otherMaximum && est.otherMaximum->logLikelihoodGap < kCloseMaxima;
  r.random = pool(d, r.tau2, zCrit, weights);
  const double ordinarySe = r.random.se;
  if (options.hksj) applyHksj(d, r.tau2, options.hksjAdhoc, alpha, r.random);

  if (k >= 3 && options.secondaryIntervals) {
    const double df = static_cast<double>(k) - 2;
    const double tCrit =
        internal::bm::quantile(internal::bm::complement(internal::StudentsT(df), alpha / 2));
    const double half = tCrit * std::sqrt(r.tau2 + ordinarySe * ordinarySe);
    r.prediction = MetaResult::Interval{r.random.estimate - half, r.random.estimate + half};
  }
  heterogeneity(d, alpha, options.secondaryIntervals, r);
  return r;
}

}  // namespace

MetaResult poolStudies(std::span<const double> lnOrg, std::span<const double> seLnOrg,
                       const MetaOptions& options, std::span<const GroupSizes> sizes) {
  internal::checkLevel(options.level);
  const std::vector<double> v = variances(lnOrg, seLnOrg);
  internal::checkSizes(lnOrg, sizes);
  return poolDesign(Design{lnOrg, v, {}}, options, sizes, options.studyWeights);
}

std::vector<double> internal::checkedVariances(std::span<const double> lnOrg, std::span<const double> seLnOrg) {
  return variances(lnOrg, seLnOrg);
}

MetaResult internal::poolRow(std::span<const double> y, std::span<const double> v, std::size_t omit,
                             const MetaOptions& options, std::span<const GroupSizes> sizes) {
  internal::checkSizes(y, sizes);
  return poolDesign(Design{y, v, {}, omit}, options, sizes, false);
}

}  // namespace ploverix::analysis
