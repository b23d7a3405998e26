// The complementary error function and the standard normal distribution
// function built on it.
#include <cmath>

#include "numlib/numlib.h"
#include "rounding/rounding.h"
#include "textio/textio.h"

namespace ploverix::numlib {
namespace {

using rounding::d;
using rounding::stored;
using textio::checkedExp;
using textio::checkedLog;
using textio::checkedSqrt;

constexpr float kSqrtPi = 1.7724539f;

}  // namespace

float Library::ERFC(const float& x) {
  E1PSH("ERFC");
  // A term count of zero marks the first call, since INITS never returns zero when it returns
  // normally.
  if (constants_.erfcsTerms == 0) {
    const float eta = stored(d(0.1f) * d(AMACH(3)));
    constants_.erfcsTerms = INITS(ERFCS, 13, eta);
    constants_.erfccsTerms = INITS(ERFCCS, 24, eta);
    constants_.erc2csTerms = INITS(ERC2CS, 23, eta);
    // Below this cut, erfc equals 2 to float precision; the header gives -4.0078883.
    constants_.erfcLowerCut = stored(-checkedSqrt(-checkedLog(d(kSqrtPi) * d(AMACH(3)))));
    const float m = stored(checkedSqrt(-checkedLog(d(kSqrtPi) * d(AMACH(1)))));
    // m solves exp(-m^2) = sqrt(pi) times the smallest normal, and subtracting ln(m)/(2m) and 0.01
    // allows for erfc's 1/(x sqrt(pi)) factor; the header gives 9.1849403.
    constants_.erfcXmax = stored(d(m) - 0.5 * checkedLog(d(m)) / d(m) - d(0.01f));
    // Below sqrt(2 * 2^-24) the x^3 term of erf is negligible, leaving 1 - 2x/sqrt(pi).
    constants_.erfcSmallBound = stored(checkedSqrt(2.0 * d(AMACH(3))));
  }

  float result = 0.0f;
  if (x <= constants_.erfcLowerCut) {
    result = 2.0f;
  } else if (x > constants_.erfcXmax || std::isnan(x)) {
    E1REAL(1, x);
    E1REAL(2, constants_.erfcXmax);
    E1MES(2, 1,
          "The function underflows because X = %(R1) is greater than %(R2). The result is set to "
          "zero.");
    result = 0.0f;
  } else {
    const float y = std::fabs(x);
    if (y <= 1.0f) {
      if (y < constants_.erfcSmallBound) {
        result = stored(1.0 - 2.0 * d(x) / d(kSqrtPi));
      } else {
        // The argument 2x^2 - 1 maps |x| <= 1 onto [-1, 1], and x(1 + series) is erf(x).
        const float t = stored(2.0 * d(x) * d(x) - 1.0);
        result = stored(1.0 - d(x) * (1.0 + d(CSEVL(t, ERFCS, constants_.erfcsTerms))));
      }
    } else {
      const float ysq = stored(d(y) * d(y));
      float r;
      if (ysq <= 4.0f) {
        // This maps y^2 in (1, 4] onto [-1, 1): y^2 = 4 gives -1, and y^2 near 1 gives 1.
        const float t = stored((8.0 / d(ysq) - 5.0) / 3.0);
        r = stored(checkedExp(-d(ysq)) / d(y) * (0.5 + d(CSEVL(t, ERC2CS, constants_.erc2csTerms))));
      } else {
        // For y^2 > 4 the argument lies in (-1, 1): y^2 = 4 gives 1, and a large y gives nearly
        // -1.
        const float t = stored(8.0 / d(ysq) - 1.0);
        r = stored(checkedExp(-d(ysq)) / d(y) * (0.5 + d(CSEVL(t, ERFCCS, constants_.erfccsTerms))));
      }
      // For a negative x, erfc(x) = 2 - erfc(|x|).
      result = x < 0.0f ? stored(2.0 - d(r)) : r;
    }
  }
  E1POP("ERFC");
  return result;
}

float Library::ANORDF(const float& x) {
  E1PSH("ANORDF");
  if (constants_.anordfFirstCall) {
    constants_.anordfRsqrt2 = 0.70710677f;
    constants_.anordfFirstCall = false;
  }
  // The normal distribution function equals 0.5 erfc(-x/sqrt(2)), so the argument is -x/sqrt(2).
  const float argument = stored(-(d(constants_.anordfRsqrt2) * d(x)));
  const float result = stored(0.5 * d(ERFC(argument)));
  // An ALERT here can only be ERFC's underflow, whose zero is the right
  // answer: clear it so that nothing reaches the caller.
  if (N1RTY(0) == 2) E1MES(0, 0, " ");
  E1POP("ANORDF");
  return result;
}

}  // namespace ploverix::numlib
