// The scalar steps of one study: gamma and ORG from the pair totals, the
// standard errors from the variance sum, and the 95% limits of ORG.
//
// Each statement is one formula evaluated in double from stored floats and
// rounded to float once, when it is stored; the constants are the floats 1, 2,
// 4 and 1.96 (held as 1.96000004).
#include "rounding/rounding.h"
#include "stats/stats.h"
#include "textio/textio.h"

namespace ploverix::stats {
namespace {

using rounding::d;
using rounding::stored;

// The 97.5% normal quantile, as the float the limits have always used.
constexpr float kNormalQuantile = 1.96f;

// halfWidth is stored (rounded to float) before it meets LOG(ORG).
float halfWidthOf(float seLnOrg) { return stored(d(seLnOrg) * d(kNormalQuantile)); }

}  // namespace

GammaAndOrg computeGammaAndOrg(const PairTotals& totals) {
  const double concordant = d(totals.concordant);
  const double discordant = d(totals.discordant);
  const float gamma = stored((concordant - discordant) / (concordant + discordant));
  // From the stored gamma, not C / D: the two differ in the last bits
  // (C = 1, D = 4 gives the float just below 0.25).
  const float org = stored((d(gamma) + 1.0) / (1.0 - d(gamma)));
  return GammaAndOrg{gamma, org};
}

float computeStandardErrorFactor(const PairTotals& totals) {
  const double concordant = d(totals.concordant);
  const double discordant = d(totals.discordant);
  const double twiceTotal = 2.0 * concordant + 2.0 * discordant;
  return stored(4.0 / (twiceTotal * twiceTotal));
}

StandardErrors computeStandardErrors(const PairTotals& totals, float gamma, float varianceSum) {
  const float factor = computeStandardErrorFactor(totals);
  // The root of the stored S stays in double up to the product.
  const float seGamma = stored(textio::checkedSqrt(d(varianceSum)) * d(factor));
  const double g = d(gamma);
  const float seLnOrg = stored((d(seGamma) * 2.0) / (1.0 - g * g));
  return StandardErrors{seGamma, seLnOrg};
}

StudyResult computeOrgLimits(float org, float seLnOrg) {
  // LOG(ORG) is not rounded to float: the difference and the sum are formed
  // in double and handed to EXP, lower first. Both limits start from the same
  // LOG(ORG), taken once: the function is pure, and the first call is the one
  // that would end the run.
  const float lowerHalfWidth = halfWidthOf(seLnOrg);
  const double lnOrg = textio::checkedLog(d(org));
  const float lower = stored(textio::checkedExp(lnOrg - d(lowerHalfWidth)));
  const float upperHalfWidth = halfWidthOf(seLnOrg);
  const float upper = stored(textio::checkedExp(lnOrg + d(upperHalfWidth)));
  return StudyResult{org, lower, upper};
}

}  // namespace ploverix::stats
