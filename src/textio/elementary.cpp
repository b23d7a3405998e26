// The elementary functions of the run: logarithm, exponential, power and sine
// computed here rather than by the platform's library, and the checked forms
// of square root, logarithm and exponential.
//
// Why our own: the platforms' libraries differ in the last bit of a double for
// a small share of arguments, and a formula that rounds a chain of such
// doubles to float can then store a different float. These functions use only
// +, -, *, / and comparisons, each rounded on its own (no fused multiply-add),
// and exact bit operations, so every build computes the same bits.
//
// Two paths. The careful path works in double-double arithmetic (an
// unevaluated sum hi + lo, about 106 bits) and rounds once at the end: the
// result is the correctly rounded double unless the exact value lies within
// about 2^-100 of a rounding boundary, which no argument the program can meet
// comes near in practice (and even then both builds agree). The quick path of
// exp, log and pow reduces the argument with a table (elementary_tables.h),
// sums a short polynomial and knows a bound on its relative error (2^-71 for
// exp, 2^-65.8 for log, stated with a margin below); it answers only when the
// value is farther than that bound from every rounding boundary, and leaves
// the rest to the careful path: well under one argument in a hundred of log
// and of exp, and for pow a share that grows with |y ln x| (about
// |y ln x| / 360: the logarithm's error grows with it). Where it answers,
// the careful path is far more accurate than the distance to the boundary,
// so it would round to the same double: both paths give the same bits for
// every argument, and the quick one costs about a twentieth.
//
// The checks are the program's own: a platform function would quietly return
// NaN or infinity where the run must end with the math-library report.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "textio/elementary_tables.h"
#include "textio/testing.h"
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
double carefulExp(DD a) {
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
DD carefulLog(double x) {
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

// ---------------------------------------------------------------------------
// The quick paths.

constexpr std::uint64_t kMagnitudeBits = 0x7fffffffffffffffULL;
constexpr std::uint64_t kFractionBits = 0x000fffffffffffffULL;

// 2^n for -1022 <= n <= 1023, from its bits.
double powerOfTwo(int n) { return std::bit_cast<double>(static_cast<std::uint64_t>(n + 1023) << 52); }

// Whether s.hi is the double nearest to every number within
// relativeError * |s.hi| of s.hi + s.lo. s must be normalised (s.hi is s.hi +
// s.lo rounded, as quickTwoSum leaves it). The test: |s.lo| plus the error
// stays below half the gap between s.hi and its neighbour on the side of
// s.lo (the gap below a power of two is half the gap above it). Results below
// 2^-968 are not judged (their half gaps would not be normal doubles).
bool roundsSafely(DD s, double relativeError) {
  const std::uint64_t magnitude = std::bit_cast<std::uint64_t>(s.hi) & kMagnitudeBits;
  const int field = static_cast<int>(magnitude >> 52);  // biased exponent
  if (field <= 54 || field == 2047) return false;
  // Half the gap above |hi| is 2^(field - 1023 - 53).
  int halfField = field - 53;
  const bool towardZero = (s.lo < 0.0) != (s.hi < 0.0);
  if (towardZero && (magnitude & kFractionBits) == 0) halfField -= 1;
  const double halfGap = std::bit_cast<double>(static_cast<std::uint64_t>(halfField) << 52);
  return std::fabs(s.lo) + relativeError * std::fabs(s.hi) < halfGap;
}

// Adding and then subtracting 1.5 * 2^52 rounds a double of magnitude below
// 2^51 to the nearest integer (ties to even): the sum has no bits below 1.
constexpr double kRoundingShift = 0x1.8p52;

// Bounds on the relative errors of quickExp and quickLog, each well above
// what the comments there derive (2^-71 and 2^-65.8).
constexpr double kExpError = 0x1p-67;
constexpr double kLogError = 0x1p-62;

// e^a = s * 2^scale, with s within [0.99, 2.01].
struct ScaledExp {
  DD s;
  int scale;
};

// e^a for a double-double a with |a.hi| <= 709 (|a.lo| <= ulp(a.hi) / 2):
// a = k ln2/256 + r with |r| <= ln2/512 + a little, e^a = 2^(k/256) e^r, and
// 2^(k/256) = 2^(k >> 8) 2^(j/256), j = k & 255, from the table.
ScaledExp quickExp(DD a) {
  const double k = (a.hi * tables::kStepsPerLn2 + kRoundingShift) - kRoundingShift;
  // |k| < 2^18, so k times each of the first two parts is exact. The
  // difference of a.hi and the first product is exact too: when k != 0,
  // |a.hi| >= 2^-10, so both are multiples of 2^-62, and the difference is
  // below 2^-9.
  const double r0 = a.hi - k * tables::kLn2Step[0];
  DD r = twoSum(r0, -(k * tables::kLn2Step[1]));
  r.lo += a.lo - k * tables::kLn2Step[2];
  r = twoSum(r.hi, r.lo);  // a.lo may outweigh r.hi (a from power)
  // e^r - 1 = r + q, |r| < 2^-9.5: q is rh^2/2 + ... + rh^6/720 (what follows
  // is below 2^-78.9) in double, off by at most 3.01 * 2^-53 |q| <= 2^-71.4
  // since |q| < 2^-20; the low part of r adds rl (1 + rh) (what follows is
  // below 2^-83).
  const double rh = r.hi;
  const double rl = r.lo;
  const double q =
      rh * rh * (0.5 + rh * (1.0 / 6 + rh * (1.0 / 24 + rh * (1.0 / 120 + rh * (1.0 / 720)))));
  DD e1 = quickTwoSum(rh, q);  // |q| < |rh|
  e1.lo += rl + rl * rh;
  // 2^(j/256) (1 + e1): the product of the table's value with e1 by Dekker,
  // all but t.lo * e1.lo (below 2^-168); the table is off by 2^-106 at most.
  const auto n = static_cast<std::int64_t>(k);
  const double* row = tables::kExp2[n & 255];
  const DD t{row[0], row[1]};
  const DD tp = twoProduct(t.hi, e1.hi);
  // |tp.hi| < |t.hi| / 2^8: one exact sum of the high parts, the rest (below
  // 2^-51) added with errors below 2^-104. All told the relative error stays
  // below 2^-71.
  DD s = quickTwoSum(t.hi, tp.hi);
  s.lo += ((t.lo + tp.lo) + t.hi * e1.lo) + t.lo * e1.hi;
  return {quickTwoSum(s.hi, s.lo), static_cast<int>(n >> 8)};
}

// e^x rounded, for a finite x other than 0, through the quick path where it
// settles the rounding. Up to |x| = 707 the result is a normal double, and
// scaling by 2^scale is exact.
double expOf(double x) {
  if (std::fabs(x) <= 707.0) {
    const ScaledExp e = quickExp(DD{x, 0.0});
    if (roundsSafely(e.s, kExpError)) return e.s.hi * powerOfTwo(e.scale);
  }
  return carefulExp(DD{x, 0.0});
}

// ln x as a double-double, for a normal x > 0: x = 2^e m with m within
// [0.75, 1.5), m = j/128 (1 + r) / c with c the table's 128/j, and
// ln x = e ln 2 - ln c + ln(1 + r).
DD quickLog(double x) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  int e = static_cast<int>(bits >> 52) - 1023;
  double m = std::bit_cast<double>((bits & kFractionBits) | (std::uint64_t{1023} << 52));
  if (m >= 1.5) {
    m *= 0.5;
    e += 1;
  }
  // m * 128 + 0.5 is exact (below 2^8, in multiples of 2^-45); j = 96 .. 192.
  const int j = static_cast<int>(m * 128.0 + 0.5);
  const double* row = tables::kLog[j - tables::kLogFirst];
  // r = m c - 1 exactly: m c = p.hi + p.lo (Dekker) and p.hi - 1 is exact
  // (Sterbenz). |m - j/128| <= 1/256 and c <= 4/3, so |r| <= 2^-7.58.
  // p.hi - 1 is 0 or a multiple of ulp(p.hi) > 2 |p.lo|: the quick sum holds.
  const DD p = twoProduct(m, row[0]);
  const DD r = quickTwoSum(p.hi - 1.0, p.lo);
  const double rh = r.hi;
  const double rl = r.lo;
  // ln(1 + r) = rh - rh^2/2 + rh^3 (1/3 - rh/4 + ... - rh^7/10) + rl / (1 + rh)
  // + (terms below 2^-86). rh^2 is exact by Dekker. The cubic part is below
  // 2^-24.3 and off by 4.6 * 2^-53 of itself at most (2^-75.1); rl / (1 + rh)
  // is taken as rl - rh rl (off by 2^-76.2); the sums of the low parts round
  // by 2^-75.7 in all. Together below 2^-73.8; ln x is at least 2^-8 unless
  // e = 0 and j = 128, so the relative error stays below 2^-65.8. When e = 0
  // and j = 128, c = 1 and rl = 0, and the error is 2^-68 of ln x.
  const DD sq = twoProduct(rh, rh);
  const double cubic =
      rh * rh * rh *
      (1.0 / 3 -
       rh * (0.25 - rh * (0.2 - rh * (1.0 / 6 - rh * (1.0 / 7 - rh * (0.125 - rh * (1.0 / 9 - rh * 0.1)))))));
  const DD lnR = quickTwoSum(rh, -0.5 * sq.hi);
  // e ln 2 - ln c + ln(1 + r): e times the first two parts of ln 2 is exact
  // (|e| <= 1024). Two exact sums of the high parts, the rest (below 2^-31)
  // summed in double with errors below 2^-82, far below the error above.
  // Each quick sum has its larger part first: |e ln 2| >= 0.69 > 0.41 >= |ln c|
  // unless e = 0, and |ln c| >= 2^-7 > 2^-7.58 >= |lnR.hi| unless c = 1.
  const double ed = static_cast<double>(e);
  const DD high = quickTwoSum(ed * tables::kLn2[0], row[1]);
  DD sum = quickTwoSum(high.hi, lnR.hi);
  sum.lo += (((high.lo + lnR.lo) + ((cubic - 0.5 * sq.lo) + (rl - rh * rl))) + row[2]) +
            (ed * tables::kLn2[1] + ed * tables::kLn2[2]);
  return quickTwoSum(sum.hi, sum.lo);
}

bool isNormal(double x) {
  const int field = static_cast<int>((std::bit_cast<std::uint64_t>(x) & kMagnitudeBits) >> 52);
  return field != 0 && field != 2047;
}

// ln x rounded, for a finite x > 0 other than 1.
double logOf(double x) {
  if (isNormal(x)) {
    const DD r = quickLog(x);
    if (roundsSafely(r, kLogError)) return r.hi;
  }
  const DD r = carefulLog(x);
  return r.hi + r.lo;
}

// The careful path of |x|^y: y ln|x| beyond 746 in magnitude over- or
// underflows.
double carefulPower(double ax, double y) {
  const DD t = multiply(carefulLog(ax), y);
  if (!std::isfinite(t.hi)) return t.hi > 0.0 ? kInfinity : 0.0;
  return carefulExp(t);
}

// |x|^y rounded, for finite |x| > 0 other than 1 and finite y other than 0
// and 1: e^(y ln|x|). The logarithm's relative error becomes an absolute one
// of |y ln|x|| times as much in the exponent, and so a relative one in e^t.
double powerOf(double ax, double y) {
  if (isNormal(ax)) {
    const DD t = multiply(quickLog(ax), y);
    if (std::isfinite(t.hi) && std::fabs(t.hi) <= 707.0) {
      const ScaledExp e = quickExp(t);
      if (roundsSafely(e.s, kExpError + std::fabs(t.hi) * kLogError)) return e.s.hi * powerOfTwo(e.scale);
    }
  }
  return carefulPower(ax, y);
}

}  // namespace

double naturalLog(double x) {
  if (std::isnan(x) || x < 0.0) return kNaN;
  if (x == 0.0) return -kInfinity;
  if (std::isinf(x)) return kInfinity;
  if (x == 1.0) return 0.0;
  return logOf(x);
}

double exponential(double x) {
  if (std::isnan(x)) return x;
  if (std::isinf(x)) return x > 0.0 ? kInfinity : 0.0;
  if (x == 0.0) return 1.0;
  return expOf(x);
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
  return sign * powerOf(ax, y);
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

namespace testing {

double carefulNaturalLog(double x) {
  const DD r = carefulLog(x);
  return r.hi + r.lo;
}

double carefulExponential(double x) { return carefulExp(DD{x, 0.0}); }

double carefulPowerOf(double ax, double y) { return carefulPower(ax, y); }

}  // namespace testing

}  // namespace ploverix::textio
