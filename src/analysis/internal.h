// Helpers shared by the analysis sources; not part of the public interface.
//
// Every analysis source takes its distributions and its root finder from here
// and from nowhere else: Boost.Math under a policy that returns NaN or an
// infinity where Boost would throw, so that the promise of analysis.h (only
// this library's own errors) holds for any input the checks let through.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <boost/math/policies/policy.hpp>
#include <boost/math/tools/roots.hpp>
#include <boost/math/tools/toms748_solve.hpp>

#include "analysis/analysis.h"

namespace ploverix::analysis::internal {

namespace bm = boost::math;

// Out-of-domain arguments, overflow and failed series give NaN or infinity
// instead of Boost's exceptions; callers check their arguments first and
// document what a NaN means.
using Policy = bm::policies::policy<
    bm::policies::domain_error<bm::policies::ignore_error>,
    bm::policies::pole_error<bm::policies::ignore_error>,
    bm::policies::overflow_error<bm::policies::ignore_error>,
    bm::policies::underflow_error<bm::policies::ignore_error>,
    bm::policies::denorm_error<bm::policies::ignore_error>,
    bm::policies::evaluation_error<bm::policies::ignore_error>,
    bm::policies::rounding_error<bm::policies::ignore_error>,
    bm::policies::indeterminate_result_error<bm::policies::ignore_error>>;
using Normal = bm::normal_distribution<double, Policy>;
using ChiSquared = bm::chi_squared_distribution<double, Policy>;
using StudentsT = bm::students_t_distribution<double, Policy>;

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Throws InvalidArgument unless 0 < level < 100 (percent).
void checkLevel(double level);

// z_{1 - a/2} for a confidence level in percent. A run asks for one level
// again and again (each study of a scan's million markers), so each thread
// keeps the last one it computed.
inline double normalCritical(double level) {
  thread_local double lastLevel = kNaN;
  thread_local double lastCritical = kNaN;
  if (level != lastLevel) {
    lastCritical = bm::quantile(bm::complement(Normal(), (1 - level / 100) / 2));
    lastLevel = level;
  }
  return lastCritical;
}

// Upper tail P(Z > z) of the standard normal; NaN for NaN.
inline double normalUpper(double z) { return bm::cdf(bm::complement(Normal(), z)); }

// Upper tail of chi-squared(df) at q; NaN when df <= 0 or q is NaN.
inline double chiSquaredUpper(double q, double df) {
  if (!(df > 0) || std::isnan(q)) return kNaN;
  return bm::cdf(bm::complement(ChiSquared(df), q));
}

// Two-sided p-value of a z statistic (normal reference when df is infinite,
// Student's t(df) otherwise); NaN for a NaN statistic or df <= 0.
double twoSidedP(double statistic, double df);

// ln of the two-sided p-value, accurate where the p-value itself underflows
// (|statistic| beyond about 38 for the normal reference).
double logTwoSidedP(double statistic, double df);

// ln P(Z > z) of the standard normal, accurate for any finite z.
double logNormalUpper(double z);

// Slope of the (meta-)regression of y on sqrt(v), with weights 1 / (v +
// tau2) and tau2 estimated by `method` for the regression (none: fixed
// effects, tau2 = 0). Its sign tells on which side of a funnel plot studies
// seem to be missing.
double asymmetrySlope(std::span<const double> y, std::span<const double> v,
                      std::optional<Tau2Method> method);

// The variances se^2 of the studies, after the checks of poolStudies (which
// throws the same errors).
std::vector<double> checkedVariances(std::span<const double> lnOrg, std::span<const double> seLnOrg);

// poolStudies of y with variances v (as checkedVariances returns them),
// every study but `omit` (none when omit >= y.size()), without the studies'
// weights: a row of a sensitivity table, in the bits of poolStudies on a copy
// of those studies, without the copy.
MetaResult poolRow(std::span<const double> y, std::span<const double> v, std::size_t omit,
                   const MetaOptions& options, std::span<const GroupSizes> sizes);

// The root of f on [lo, hi], where f(lo) and f(hi) differ in sign (or one is
// 0), to full double precision by TOMS 748 (Alefeld, Potra and Shi), which
// cannot leave its bracket. Throws NoConvergence (naming `what`) after 200
// evaluations.
template <class F>
double findRoot(F f, double lo, double hi, double fLo, double fHi, const std::string& what) {
  if (fLo == 0) return lo;
  if (fHi == 0) return hi;
  std::uintmax_t iterations = 200;
  const auto [a, b] = bm::tools::toms748_solve(f, lo, hi, fLo, fHi,
                                               bm::tools::eps_tolerance<double>(52), iterations,
                                               Policy());
  if (iterations >= 200) throw NoConvergence(what, static_cast<int>(iterations));
  return a + (b - a) / 2;
}

// The root of a function that is positive at lo and negative somewhere above
// it: the upper end starts at `start` (> lo) and doubles until f < 0.
// Throws NoConvergence when no such end is found below the largest double.
template <class F>
double findRootAbove(F f, double lo, double start, const std::string& what) {
  const double fLo = f(lo);
  double hi = start;
  double fHi = f(hi);
  int doublings = 0;
  while (fHi > 0) {
    hi *= 2;
    if (++doublings > 2000 || !std::isfinite(hi)) throw NoConvergence(what, doublings);
    fHi = f(hi);
  }
  return findRoot(f, lo, hi, fLo, fHi, what);
}

}  // namespace ploverix::analysis::internal
