// The elementary functions of the run: logarithm, exponential, power and sine
// computed here rather than by the platform's library, and the checked forms
// of square root, logarithm and exponential.
//
// Why our own: the platforms' libraries differ in the last bit of a double for
// a small share of arguments, and a formula that rounds a chain of such
// doubles to float can then store a different float. These functions use only
// +, -, *, / and comparisons, each rounded on its own (no fused multiply-add),
// so every build computes the same bits. Each works in double-double
// arithmetic (an unevaluated sum hi + lo, about 106 bits) and rounds once at
// the end: the result is the correctly rounded double unless the exact value
// lies within about 2^-100 of a rounding boundary, which no argument the
// program can meet comes near in practice (and even then both builds agree).
//
// The checks are the program's own: a platform function would quietly return
// NaN or infinity where the run must end with the math-library report.
#include <cmath>
#include <limits>

#include "textio/textio.h"

namespace ploverix::textio {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A double-double: the value hi + lo with |lo| <= ulp(hi) / 2 after
// normalisation.
struct DD {
  double hi;
  double lo;
};

// s + e == a + b exactly (Knuth's two-sum; no condition on the magnitudes).
DD twoSum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  const double e = (a - (s - bb)) + (b - bb);
  return {s, e};
}

// s + e == a + b exactly, for |a| >= |b| or a == 0.
DD quickTwoSum(double a, double b) {
  const double s = a + b;
  return {s, b - (s - a)};
}

// Veltkamp's split: a == hi + lo exactly, each half with at most 26
// significant bits, so that products of halves are exact. |a| < 2^995.
DD split(double a) {
  constexpr double kSplitter = 134217729.0;  // 2^27 + 1
  const double t = kSplitter * a;
  const double hi = t - (t - a);
  return {hi, a - hi};
}

// p + e == a * b exactly (Dekker), barring overflow and underflow.
DD twoProduct(double a, double b) {
  const double p = a * b;
  const DD as = split(a);
  const DD bs = split(b);
  const double e = ((as.hi * bs.hi - p) + as.hi * bs.lo + as.lo * bs.hi) + as.lo * bs.lo;
  return {p, e};
}

DD add(DD a, DD b) {
  DD s = twoSum(a.hi, b.hi);
  const DD t = twoSum(a.lo, b.lo);
  s.lo += t.hi;
  s = quickTwoSum(s.hi, s.lo);
  s.lo += t.lo;
  return quickTwoSum(s.hi, s.lo);
}

DD add(DD a, double b) {
  DD s = twoSum(a.hi, b);
  s.lo += a.lo;
  return quickTwoSum(s.hi, s.lo);
}

DD multiply(DD a, DD b) {
  DD p = twoProduct(a.hi, b.hi);
  p.lo += a.hi * b.lo + a.lo * b.hi;
  return quickTwoSum(p.hi, p.lo);
}

DD multiply(DD a, double b) {
  DD p = twoProduct(a.hi, b);
  p.lo += a.lo * b;
  return quickTwoSum(p.hi, p.lo);
}

DD divide(DD a, DD b) {
  // Two quotient digits, each corrected by the exact remainder.
  const double q1 = a.hi / b.hi;
  DD r = add(a, multiply(b, -q1));
  const double q2 = r.hi / b.hi;
  r = add(r, multiply(b, -q2));
  const double q3 = r.hi / b.hi;
  return add(quickTwoSum(q1, q2), q3);
}

DD divide(DD a, double b) { return divide(a, DD{b, 0.0}); }

// ln 2 and pi/2 in three parts, each the nearest double to what the parts
// before it leave (about 150 bits in all). The first part of ln 2 has only 29
// significant bits, so that k * part for |k| < 2^24 is exact.
constexpr double kLn2[3] = {0x1.62e42ff000000p-1, -0x1.718432a1b0e26p-35, -0x1.9ff0342542fc3p-90};
constexpr double kHalfPi[3] = {0x1.921fb54442d18p0, 0x1.1a62633145c07p-54, -0x1.f1976b7ed8fbcp-110};

// k ln 2 as a double-double, for an integer |k| < 2^24.
DD multipleOfLn2(double k) {
  DD r{k * kLn2[0], 0.0};  // exact: 24 + 29 bits
  r = add(r, twoProduct(k, kLn2[1]));
  return add(r, k * kLn2[2]);
}

// exp(a) for |a| <= 0.36: the Taylor series, summed until a term no longer
// touches the double-double (|term| < 2^-110 |sum|; 30 terms at most).
DD expSmall(DD a) {
  DD sum{1.0, 0.0};
  DD term{1.0, 0.0};
  for (int n = 1; n <= 40; ++n) {
    term = divide(multiply(term, a), static_cast<double>(n));
    sum = add(sum, term);
    if (std::fabs(term.hi) < 0x1p-110 * std::fabs(sum.hi)) break;
  }
  return sum;
}

// exp(a) for a finite double-double a with |a| < 746: e^a = 2^k e^r with
// r = a - k ln 2, |r| <= ln 2 / 2 + a little.
double expOf(DD a) {
  if (a.hi > 709.79) return kInfinity;
  if (a.hi < -745.2) return 0.0;
  const double k = std::floor(a.hi * 0x1.71547652b82fep0 + 0.5);  // a / ln 2, rounded
  const DD r = add(a, multipleOfLn2(-k));
  const DD e = expSmall(r);
  // hi is e rounded to double. Below the normal range ldexp rounds it a
  // second time, to the subnormal's coarser grid: off by at most one unit
  // there, and the same on every build.
  return std::ldexp(e.hi + e.lo, static_cast<int>(k));
}

// The coefficients 1/n (n = 3, 5, ..., 51) of the logarithm's series, each the
// double-double quotient. Computed once by the same operations that would
// otherwise run on every call, so the values are the same to the bit; the
// division was most of a logarithm's cost.
struct SeriesCoefficients {
  DD values[25];
  SeriesCoefficients() {
    for (int i = 0; i < 25; ++i) values[i] = divide(DD{1.0, 0.0}, static_cast<double>(2 * i + 3));
  }
  const DD& of(int n) const { return values[(n - 3) / 2]; }
};

// Built on first use (thread-safe), so a run that takes no logarithm pays nothing.
const SeriesCoefficients& seriesCoefficients() {
  static const SeriesCoefficients coefficients;
  return coefficients;
}

// ln x for a finite x > 0, as a double-double.
DD logOf(double x) {
  int e = 0;
  double m = std::frexp(x, &e);  // x = m 2^e, 0.5 <= m < 1, exact
  if (m < 0.70710678118654752) {
    m *= 2.0;
    e -= 1;
  }
  // ln m = 2 atanh(f), f = (m - 1) / (m + 1), |f| <= 0.1716. m - 1 is exact
  // (Sterbenz); m + 1 is kept exact as a double-double.
  const DD f = divide(DD{m - 1.0, 0.0}, twoSum(m, 1.0));
  const DD f2 = multiply(f, f);
  // Horner from the 51st power down: f^2 <= 0.0295, so the first term
  // dropped is below 2^-130 of the sum. The coefficients 1/n are double-double
  // quotients: 1/n rounded to double would cost the last bits.
  DD series{0.0, 0.0};
  const SeriesCoefficients& inverse = seriesCoefficients();
  for (int n = 51; n >= 3; n -= 2) {
    series = multiply(add(series, inverse.of(n)), f2);
  }
  const DD lnM = multiply(add(multiply(series, f), f), 2.0);
  if (e == 0) return lnM;
  return add(multipleOfLn2(static_cast<double>(e)), lnM);
}

// sin r for |r| <= pi/4 + a little, as a double-double (Taylor series).
DD sinSmall(DD r) {
  const DD r2 = multiply(r, r);
  DD sum = r;
  DD term = r;
  for (int n = 2; n <= 60; n += 2) {
    term = divide(multiply(term, r2), -static_cast<double>(n * (n + 1)));
    sum = add(sum, term);
    if (std::fabs(term.hi) <= 0x1p-110 * std::fabs(sum.hi)) break;
  }
  return sum;
}

DD cosSmall(DD r) {
  const DD r2 = multiply(r, r);
  DD sum{1.0, 0.0};
  DD term{1.0, 0.0};
  for (int n = 1; n <= 60; n += 2) {
    term = divide(multiply(term, r2), -static_cast<double>(n * (n + 1)));
    sum = add(sum, term);
    if (std::fabs(term.hi) <= 0x1p-110 * std::fabs(sum.hi)) break;
  }
  return sum;
}

}  // namespace

double naturalLog(double x) {
  if (std::isnan(x) || x < 0.0) return kNaN;
  if (x == 0.0) return -kInfinity;
  if (std::isinf(x)) return kInfinity;
  if (x == 1.0) return 0.0;
  const DD r = logOf(x);
  return r.hi + r.lo;
}

double exponential(double x) {
  if (std::isnan(x)) return x;
  if (std::isinf(x)) return x > 0.0 ? kInfinity : 0.0;
  if (x == 0.0) return 1.0;
  return expOf(DD{x, 0.0});
}

double power(double x, double y) {
  if (y == 0.0 || x == 1.0) return 1.0;
  if (std::isnan(x) || std::isnan(y)) return kNaN;
  const bool integerY = std::isfinite(y) && y == std::trunc(y);
  const bool oddY = integerY && std::fabs(y) < 0x1p53 && std::fmod(y, 2.0) != 0.0;
  const double ax = std::fabs(x);
  if (std::isinf(y)) {
    if (ax == 1.0) return 1.0;
    return (ax > 1.0) == (y > 0.0) ? kInfinity : 0.0;
  }
  if (x < 0.0 && std::isfinite(x) && !integerY) return kNaN;
  const double sign = x < 0.0 && oddY ? -1.0 : 1.0;
  if (ax == 0.0) return y > 0.0 ? (oddY ? x : 0.0) : (oddY ? std::copysign(kInfinity, x) : kInfinity);
  if (std::isinf(ax)) return sign * (y > 0.0 ? kInfinity : 0.0);
  if (y == 1.0) return x;
  // y ln|x| as a double-double: |y ln|x|| beyond 746 over- or underflows.
  const DD lnX = logOf(ax);
  const DD t = multiply(lnX, y);
  if (!std::isfinite(t.hi)) return sign * (t.hi > 0.0 ? kInfinity : 0.0);
  return sign * expOf(t);
}

double sine(double x) {
  if (!std::isfinite(x)) return kNaN;
  if (x == 0.0) return x;  // keeps the sign of -0
  if (std::fabs(x) <= 0.78539816339744828) {
    const DD s = sinSmall(DD{x, 0.0});
    return s.hi + s.lo;
  }
  // x = k pi/2 + r. Every product k * part is exact (Dekker), so r carries the
  // cancellation of x against k pi/2 without loss down to about 2^-150 |x|.
  const double k = std::floor(x * 0x1.45f306dc9c883p-1 + 0.5);  // x / (pi/2), rounded
  DD r{x, 0.0};
  for (double part : kHalfPi) r = add(r, twoProduct(-k, part));
  const double quadrant = std::fmod(k, 4.0);
  const int q = static_cast<int>(quadrant < 0.0 ? quadrant + 4.0 : quadrant);
  DD s = (q % 2 == 0) ? sinSmall(r) : cosSmall(r);
  if (q >= 2) s = DD{-s.hi, -s.lo};
  return s.hi + s.lo;
}

double checkedSqrt(double x) {
  // -0 is not negative here: its square root is -0.
  if (std::isnan(x) || x < 0.0) throw MathError(MathFunction::Sqrt, MathErrorKind::Domain);
  // Square root is correctly rounded by IEEE 754 on every platform.
  return std::sqrt(x);
}

double checkedLog(double x) {
  if (x == 0.0) throw MathError(MathFunction::Log, MathErrorKind::Singularity);
  if (std::isnan(x) || x < 0.0) throw MathError(MathFunction::Log, MathErrorKind::Domain);
  return naturalLog(x);
}

double checkedExp(double x) {
  if (std::isnan(x)) throw MathError(MathFunction::Exp, MathErrorKind::Domain);
  const double result = exponential(x);
  // exp(+inf) is +inf by definition; only a finite argument can overflow.
  if (std::isinf(result) && !std::isinf(x)) {
    throw MathError(MathFunction::Exp, MathErrorKind::Overflow);
  }
  return result;
}

}  // namespace ploverix::textio
