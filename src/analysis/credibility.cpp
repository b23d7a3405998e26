// Credibility of an association: Wacholder's false-positive report
// probability and Wakefield's Bayesian false-discovery probability, with the
// power behind them, all on the log scale.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "analysis/analysis.h"
#include "analysis/internal.h"

namespace ploverix::analysis {
namespace {

// ln(e^a + e^b) without overflow or underflow.
double logAdd(double a, double b) {
  const double hi = std::max(a, b), lo = std::min(a, b);
  if (hi == -internal::kInfinity) return hi;
  return hi + std::log1p(std::exp(lo - hi));
}

// ln(1 / (1 + e^x)) = -ln(1 + e^x), exact in both tails.
double logInverseOnePlusExp(double x) { return x > 0 ? -x - std::log1p(std::exp(-x)) : -std::log1p(std::exp(x)); }

// ln of the two-sided power at critical value c for a shift mu >= 0:
// P(Z > c - mu) + P(Z > c + mu).
double logPower(double c, double mu) {
  return logAdd(internal::logNormalUpper(c - mu), internal::logNormalUpper(c + mu));
}

void checkOptions(double lnOr, double se, const CredibilityOptions& options) {
  if (!std::isfinite(lnOr)) throw InvalidArgument("the pooled estimate is not a finite number");
  if (!(std::isfinite(se) && se > 0))
    throw InvalidArgument("the standard error must be finite and positive");
  if (!(std::isfinite(options.plausibleOr) && options.plausibleOr > 0 && options.plausibleOr != 1))
    throw InvalidArgument("the plausible odds ratio must be positive and not 1");
  internal::checkLevel(options.level);
  for (double prior : options.priors)
    if (!(prior > 0 && prior < 1))
      throw InvalidArgument("a prior probability must lie strictly between 0 and 1");
}

}  // namespace

Credibility credibility(double lnOr, double se, const CredibilityOptions& options) {
  checkOptions(lnOr, se, options);
  const double ln10 = std::numbers::ln10;
  Credibility c;
  c.z = lnOr / se;
  const double logP = internal::logTwoSidedP(c.z, internal::kInfinity);
  c.log10P = logP / ln10;
  const double mu = std::fabs(std::log(options.plausibleOr)) / se;
  c.power = std::exp(logPower(internal::normalCritical(options.level), mu));
  const double logPowerAtP = logPower(std::fabs(c.z), mu);
  c.powerAtP = std::exp(logPowerAtP);
  c.log10PowerAtP = logPowerAtP / ln10;

  // Wakefield (2007): prior N(0, W) on ln OR with 95% of its mass between
  // 1 / plausibleOr and plausibleOr; ABF = sqrt((V + W) / V) exp(-z^2 W / (2 (V + W))).
  const double w = std::pow(std::log(options.plausibleOr) / internal::normalCritical(95), 2);
  const double v = se * se;
  c.priorVariance = w;
  const double logAbf = 0.5 * (std::log(v + w) - std::log(v)) - c.z * c.z * w / (2 * (v + w));
  c.log10Abf = logAbf / ln10;

  for (double prior : options.priors) {
    PriorCredibility row;
    row.prior = prior;
    const double logPriorOdds = std::log1p(-prior) - std::log(prior);  // of no association
    // FPRP = 1 / (1 + power pi / (p (1 - pi))).
    const double logFprp = logInverseOnePlusExp(logPowerAtP - logP - logPriorOdds);
    row.log10Fprp = logFprp / ln10;
    row.fprp = std::exp(logFprp);
    // BFDP = 1 / (1 + 1 / (ABF PO)).
    const double logBfdp = logInverseOnePlusExp(-(logAbf + logPriorOdds));
    row.log10Bfdp = logBfdp / ln10;
    row.bfdp = std::exp(logBfdp);
    c.rows.push_back(row);
  }
  return c;
}

}  // namespace ploverix::analysis
