// Inverse-variance pooling on the log scale: fixed effects, random effects with
// three estimators of tau2, Q-profile limits, HKSJ and the prediction interval.

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <boost/math/policies/policy.hpp>
#include <boost/math/tools/roots.hpp>

#include "analysis/analysis.h"
#include "analysis/internal.h"

namespace ploverix::analysis {
namespace {

namespace bm = boost::math;

// Out-of-domain arguments give NaN or infinity instead of Boost's exceptions:
// this library throws only its own errors, and every argument is checked first.
using Policy = bm::policies::policy<bm::policies::domain_error<bm::policies::ignore_error>,
                                    bm::policies::overflow_error<bm::policies::ignore_error>,
                                    bm::policies::evaluation_error<bm::policies::ignore_error>>;
using Normal = bm::normal_distribution<double, Policy>;
using ChiSquared = bm::chi_squared_distribution<double, Policy>;
using StudentsT = bm::students_t_distribution<double, Policy>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Weighted mean and generalized Q of y with weights 1 / (v + tau2).
struct Fit {
  double sumW = 0;
  double mean = 0;
  double q = 0;
};

Fit fitAt(std::span<const double> y, std::span<const double> v, double tau2) {
  Fit f;
  double sumWY = 0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    const double w = 1 / (v[i] + tau2);
    f.sumW += w;
    sumWY += w * y[i];
  }
  f.mean = sumWY / f.sumW;
  for (std::size_t i = 0; i < y.size(); ++i) {
    const double r = y[i] - f.mean;
    f.q += r * r / (v[i] + tau2);
  }
  return f;
}

// sum w - sum w^2 / sum w for w = 1 / v, written as 2 sum_{i<j} w_i w_j / sum w:
// a sum of positive terms, so a dominant weight cannot cancel the others away.
double tracePAtZero(std::span<const double> v) {
  double sumW = 0;
  double pairs = 0;
  for (double vi : v) {
    const double w = 1 / vi;
    pairs += w * sumW;
    sumW += w;
  }
  return 2 * pairs / sumW;
}

double derSimonianLaird(std::span<const double> y, std::span<const double> v) {
  const double df = static_cast<double>(y.size()) - 1;
  const double q = fitAt(y, v, 0).q;
  return std::max(0.0, (q - df) / tracePAtZero(v));
}

// Root of Q(tau2) = target for tau2 >= 0, Q strictly decreasing from Q(0) >
// target towards 0. The bracket's upper end doubles until Q falls below target.
double solveGeneralizedQ(std::span<const double> y, std::span<const double> v, double target,
                         const char* what) {
  auto f = [&](double tau2) { return fitAt(y, v, tau2).q - target; };
  double hi = 1;
  int doublings = 0;
  while (f(hi) > 0) {
    hi *= 2;
    if (++doublings > 2000 || !std::isfinite(hi)) throw NoConvergence(what, doublings);
  }
  std::uintmax_t iterations = 200;
  const auto [a, b] = bm::tools::toms748_solve(f, 0.0, hi, f(0.0), f(hi),
                                               bm::tools::eps_tolerance<double>(52), iterations,
                                               Policy());
  if (iterations >= 200) throw NoConvergence(what, static_cast<int>(iterations));
  return a + (b - a) / 2;
}

double pauleMandel(std::span<const double> y, std::span<const double> v) {
  const double df = static_cast<double>(y.size()) - 1;
  if (fitAt(y, v, 0).q <= df) return 0;
  return solveGeneralizedQ(y, v, df, "the Paule-Mandel estimate of tau2");
}

struct Estimate {
  double tau2 = 0;
  int iterations = 0;
};

// Twice the derivative of the restricted log-likelihood in tau2:
// y'PPy - tr P = sum w^2 (y - mean)^2 - (sum w - sum w^2 / sum w), w = 1 / (v + tau2).
double remlScore(std::span<const double> y, std::span<const double> v, double tau2) {
  double sumW = 0, sumW2 = 0, sumWY = 0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    const double w = 1 / (v[i] + tau2);
    sumW += w;
    sumW2 += w * w;
    sumWY += w * y[i];
  }
  const double mean = sumWY / sumW;
  double yPPy = 0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    const double wr = (y[i] - mean) / (v[i] + tau2);
    yPPy += wr * wr;
  }
  return yPPy - (sumW - sumW2 / sumW);
}

// REML: the root of the score on [0, inf), 0 when the score at 0 is not
// positive (the restricted likelihood then decreases from the boundary). The
// root is bracketed (the score is negative once tau2 exceeds the spread of the
// estimates) and found by TOMS 748, which cannot diverge: Fisher scoring
// oscillates without end when a few studies have far smaller variances than
// the others.
Estimate restrictedMaximumLikelihood(std::span<const double> y, std::span<const double> v) {
  const char* what = "the restricted maximum likelihood estimate of tau2";
  auto score = [&](double tau2) { return remlScore(y, v, tau2); };
  const double atZero = score(0);
  if (!(atZero > 0)) return {0, 0};
  double hi = 0;
  for (double vi : v) hi = std::max(hi, vi);
  int doublings = 0;
  while (score(hi) > 0) {
    hi *= 2;
    if (++doublings > 2000 || !std::isfinite(hi)) throw NoConvergence(what, doublings);
  }
  std::uintmax_t iterations = 200;
  const auto [a, b] = bm::tools::toms748_solve(score, 0.0, hi, atZero, score(hi),
                                               bm::tools::eps_tolerance<double>(52), iterations,
                                               Policy());
  if (iterations >= 200) throw NoConvergence(what, static_cast<int>(iterations));
  return {a + (b - a) / 2, static_cast<int>(iterations)};
}

Estimate estimate(std::span<const double> y, std::span<const double> v, Tau2Method method) {
  if (y.size() < 2) return {0, 0};
  switch (method) {
    case Tau2Method::DerSimonianLaird:
      return {derSimonianLaird(y, v), 0};
    case Tau2Method::RestrictedMaximumLikelihood:
      return restrictedMaximumLikelihood(y, v);
    case Tau2Method::PauleMandel:
      return {pauleMandel(y, v), 0};
  }
  return {0, 0};
}

double twoSidedNormalP(double z) {
  if (std::isnan(z)) return kNaN;
  return 2 * bm::cdf(bm::complement(Normal(), std::fabs(z)));
}

double twoSidedTP(double t, double df) {
  if (std::isnan(t) || !(df > 0)) return kNaN;
  return 2 * bm::cdf(bm::complement(StudentsT(df), std::fabs(t)));
}

// Mean, SE, limits, statistic and percent weights for weights 1 / (v + tau2).
PooledEstimate pool(std::span<const double> y, std::span<const double> v, double tau2,
                    double zCrit) {
  PooledEstimate p;
  const Fit f = fitAt(y, v, tau2);
  p.estimate = f.mean;
  p.se = std::sqrt(1 / f.sumW);
  p.lower = p.estimate - zCrit * p.se;
  p.upper = p.estimate + zCrit * p.se;
  p.statistic = p.estimate / p.se;
  p.p = twoSidedNormalP(p.statistic);
  p.df = kInfinity;
  p.weights.reserve(y.size());
  for (double vi : v) p.weights.push_back(100 / (vi + tau2) / f.sumW);
  return p;
}

}  // namespace

double estimateTau2(std::span<const double> y, std::span<const double> v, Tau2Method method) {
  return estimate(y, v, method).tau2;
}

MetaResult poolStudies(std::span<const double> lnOrg, std::span<const double> seLnOrg,
                       const MetaOptions& options) {
  internal::checkLevel(options.level);
  if (lnOrg.size() != seLnOrg.size())
    throw InvalidArgument("the estimates and standard errors differ in number");
  const std::size_t k = lnOrg.size();
  if (k == 0) throw TooFewStudies(k);
  std::vector<double> v(k);
  for (std::size_t i = 0; i < k; ++i) {
    if (!std::isfinite(lnOrg[i])) throw NotPoolable(i, NotPoolable::Reason::NonFiniteEstimate);
    const double se = seLnOrg[i];
    v[i] = se * se;
    if (!(std::isfinite(se) && se > 0 && std::isfinite(v[i]) && v[i] > 0))
      throw NotPoolable(i, NotPoolable::Reason::BadStandardError);
  }
  const std::span<const double> y = lnOrg;

  MetaResult r;
  r.k = k;
  r.level = options.level;
  r.method = options.tau2;
  r.hksj = options.hksj;
  const double alpha = 1 - options.level / 100;
  const double zCrit = bm::quantile(bm::complement(Normal(), alpha / 2));
  const double df = static_cast<double>(k) - 1;

  r.fixed = pool(y, v, 0, zCrit);

  const Estimate est = estimate(y, v, options.tau2);
  r.tau2 = est.tau2;
  r.tau = std::sqrt(r.tau2);
  r.iterations = est.iterations;
  r.random = pool(y, v, r.tau2, zCrit);
  const double ordinarySe = r.random.se;

  if (options.hksj) {
    // Hartung-Knapp / Sidik-Jonkman: the weighted residual variance of the
    // random-effects fit scales the variance of the mean (no truncation at 1).
    PooledEstimate& p = r.random;
    const Fit f = fitAt(y, v, r.tau2);
    p.se = k > 1 ? std::sqrt(f.q / (df * f.sumW)) : kNaN;
    p.df = df;
    const double tCrit =
        df > 0 ? bm::quantile(bm::complement(StudentsT(df), alpha / 2)) : kNaN;
    p.lower = p.estimate - tCrit * p.se;
    p.upper = p.estimate + tCrit * p.se;
    p.statistic = p.estimate / p.se;
    p.p = twoSidedTP(p.statistic, df);
  }

  if (k >= 3) {
    const double tCrit = bm::quantile(bm::complement(StudentsT(df - 1), alpha / 2));
    const double half = tCrit * std::sqrt(r.tau2 + ordinarySe * ordinarySe);
    r.prediction = MetaResult::Interval{r.random.estimate - half, r.random.estimate + half};
  }

  Heterogeneity& h = r.heterogeneity;
  h.df = df;
  if (k == 1) {
    h.Q = 0;
    h.p = 1;
    h.I2 = 0;
    h.H2 = 1;
    h.I2Lower = h.I2Upper = h.H2Lower = h.H2Upper = kNaN;
    h.typicalVariance = kNaN;
    r.tau2Lower = r.tau2Upper = kNaN;
    return r;
  }
  h.Q = fitAt(y, v, 0).q;
  h.p = bm::cdf(bm::complement(ChiSquared(df), h.Q));
  h.typicalVariance = df / tracePAtZero(v);
  const double s2 = h.typicalVariance;
  auto i2 = [s2](double tau2) { return 100 * tau2 / (s2 + tau2); };
  auto h2 = [s2](double tau2) { return tau2 / s2 + 1; };

  // Q-profile (Viechtbauer 2007): the limits are the tau2 at which the
  // generalized Q reaches the upper and lower alpha/2 chi-squared(k - 1)
  // quantiles; a limit whose equation has no root on [0, inf) is 0.
  const double critUpper = bm::quantile(bm::complement(ChiSquared(df), alpha / 2));
  const double critLower = bm::quantile(ChiSquared(df), alpha / 2);
  r.tau2Lower = h.Q > critUpper
                    ? solveGeneralizedQ(y, v, critUpper, "the lower Q-profile limit of tau2")
                    : 0;
  r.tau2Upper = h.Q > critLower
                    ? solveGeneralizedQ(y, v, critLower, "the upper Q-profile limit of tau2")
                    : 0;
  h.I2 = i2(r.tau2);
  h.I2Lower = i2(r.tau2Lower);
  h.I2Upper = i2(r.tau2Upper);
  h.H2 = h2(r.tau2);
  h.H2Lower = h2(r.tau2Lower);
  h.H2Upper = h2(r.tau2Upper);
  return r;
}

}  // namespace ploverix::analysis
