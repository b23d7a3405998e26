// Helpers shared by the analysis sources; not part of the public interface.
//
// Every analysis source takes its distributions from here and from nowhere
// else (their Boost.Math side, with the root finder, is in math.h, which only
// the sources that need Boost itself include: Boost.Math is slow to compile).
#pragma once

#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/analysis.h"

namespace ploverix::analysis::internal {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Throws InvalidArgument unless 0 < level < 100 (percent).
void checkLevel(double level);

// Throws InvalidArgument unless `sizes` is empty or gives one study's group
// sizes for each estimate.
void checkSizes(std::span<const double> lnOrg, std::span<const GroupSizes> sizes);

// z_{1 - a/2} for a confidence level in percent. A run asks for one level
// again and again (each study of a scan's million markers), so each thread
// keeps the last one it computed.
double normalCritical(double level);

// Upper tail P(Z > z) of the standard normal; NaN for NaN.
double normalUpper(double z);

// Upper tail of chi-squared(df) at q; NaN when df <= 0 or q is NaN.
double chiSquaredUpper(double q, double df);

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

}  // namespace ploverix::analysis::internal
