// Boost.Math for the analysis sources that compute distributions or find
// roots themselves: a policy under which Boost returns NaN or an infinity
// where it would throw, so that the promise of analysis.h (only this
// library's own errors) holds for any input the checks let through, and the
// root finder. Not part of the public interface.
#pragma once

#include <cstdint>
#include <string>

#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <boost/math/policies/policy.hpp>
#include <boost/math/tools/roots.hpp>
#include <boost/math/tools/toms748_solve.hpp>

#include "analysis/internal.h"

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
