// The tails of the normal and Student's t distributions, also on the log
// scale where the p-value itself underflows.

#include <cmath>

#include <numbers>

#include "analysis/math.h"

namespace ploverix::analysis::internal {
namespace {

// Below this the tails come straight from Boost; above it they underflow
// towards the denormals and the log scale takes the asymptotic forms.
constexpr double kDirectLogFloor = 1e-280;

// ln P(T > t) of Student's t(df), t > 0, from the hypergeometric series of
// the incomplete beta function: P(T > t) = I_x(a, 1/2) / 2 with x = df / (df +
// t^2), a = df / 2, and I_x(a, b) = x^a (1-x)^b / (a B(a, b)) F(a + b, 1; a +
// 1; x), whose terms are all positive (no cancellation).
double logStudentUpper(double t, double df) {
  const double a = df / 2, b = 0.5;
  const double t2 = t * t;
  const double x = df / (df + t2);
  const double logX = std::log(df) - std::log(df + t2);
  const double log1mX = 2 * std::log(t) - std::log(df + t2);
  double term = 1, sum = 1;
  for (int n = 0; n < 1000000 && term > 1e-17 * sum; ++n) {
    term *= (a + b + n) / (a + 1 + n) * x;
    sum += term;
  }
  const double logBeta = std::lgamma(a) + std::lgamma(b) - std::lgamma(a + b);
  return std::log(0.5) + a * logX + b * log1mX - std::log(a) - logBeta + std::log(sum);
}

}  // namespace

double normalCritical(double level) {
  thread_local double lastLevel = kNaN;
  thread_local double lastCritical = kNaN;
  if (level != lastLevel) {
    lastCritical = bm::quantile(bm::complement(Normal(), (1 - level / 100) / 2));
    lastLevel = level;
  }
  return lastCritical;
}

double normalUpper(double z) { return bm::cdf(bm::complement(Normal(), z)); }

double chiSquaredUpper(double q, double df) {
  if (!(df > 0) || std::isnan(q)) return kNaN;
  return bm::cdf(bm::complement(ChiSquared(df), q));
}

double logNormalUpper(double z) {
  if (std::isnan(z)) return kNaN;
  // Below 0 the tail is near 1: ln(1 - P(Z > -z)) keeps its tiny distance from 0.
  if (z < 0) return std::log1p(-normalUpper(-z));
  if (z < 30) return std::log(normalUpper(z));
  // Mills' ratio: P(Z > z) = phi(z) / z (1 - 1/z^2 + 3/z^4 - 15/z^6 + ...);
  // at z >= 30 the first omitted term is below 2e-14.
  const double r = 1 / (z * z);
  const double series = 1 - r * (1 - 3 * r * (1 - 5 * r * (1 - 7 * r * (1 - 9 * r))));
  return -z * z / 2 - std::log(z) - 0.5 * std::log(2 * std::numbers::pi) + std::log(series);
}

double twoSidedP(double statistic, double df) {
  if (std::isnan(statistic) || !(df > 0)) return kNaN;
  const double a = std::fabs(statistic);
  if (std::isinf(df)) return 2 * normalUpper(a);
  return 2 * bm::cdf(bm::complement(StudentsT(df), a));
}

double logTwoSidedP(double statistic, double df) {
  if (std::isnan(statistic) || !(df > 0)) return kNaN;
  const double a = std::fabs(statistic);
  if (std::isinf(df)) return std::log(2.0) + logNormalUpper(a);
  const double p = twoSidedP(a, df);
  if (p > kDirectLogFloor) return std::log(p);
  if (std::isinf(a)) return -kInfinity;
  return std::log(2.0) + logStudentUpper(a, df);
}

}  // namespace ploverix::analysis::internal
