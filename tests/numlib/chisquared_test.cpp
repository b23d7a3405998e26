// The chi-squared distribution function: the quoted values, the terminal
// report for too few degrees of freedom, non-finite arguments, and a grid over
// every branch against references computed here, independently of the code
// under test.
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "fixture.h"
#include "textio/textio.h"

namespace ploverix::numlib {
namespace {

using testing::capture;
using testing::NumlibTest;
using testing::Outcome;
using testing::records;

// ---------------------------------------------------------------------------
// References

// The regularised lower incomplete gamma function P(a, x) in long double: the
// power series below a + 1, the continued fraction of Q (modified Lentz)
// above it.
long double lowerGammaRatio(long double a, long double x) {
  // Non-positive x gives 0. This also keeps log(0) out of the prefix when chsq is 0.
  if (x <= 0.0L) return 0.0L;
  // The logarithm of x^a e^-x / Gamma(a), which both branches share. Working in logs keeps the
  // prefix from overflowing for large a and x.
  const long double logPrefix = a * std::log(x) - x - std::lgamma(a);
  if (x < a + 1.0L) {
    // The series is the sum over n of x^n / (a (a+1) ... (a+n)). Each term is the previous one
    // times x / (a + n). It stops once a term falls below 1e-21 of the sum, or after 10000 terms.
    long double term = 1.0L / a;
    long double sum = term;
    for (int n = 1; n < 10000; ++n) {
      term *= x / (a + n);
      sum += term;
      if (term < sum * 1e-21L) break;
    }
    return sum * std::exp(logPrefix);
  }
  // tiny stands in for a zero denominator in Lentz's method, so that d and c never divide by zero.
  const long double tiny = 1e-4000L;
  // The continued fraction for Q has partial numerators -i (i - a) and denominators x + 1 - a +
  // 2i. The product h converges when a step's factor delta is within 1e-21 of 1.
  long double b = x + 1.0L - a;
  long double c = 1.0L / tiny;
  long double d = 1.0L / b;
  long double h = d;
  for (int i = 1; i < 10000; ++i) {
    const long double an = -i * (i - a);
    b += 2.0L;
    d = an * d + b;
    if (std::fabs(d) < tiny) d = tiny;
    c = b + an / c;
    if (std::fabs(c) < tiny) c = tiny;
    d = 1.0L / d;
    const long double delta = d * c;
    h *= delta;
    if (std::fabs(delta - 1.0L) < 1e-21L) break;
  }
  // P is the complement of Q computed by the continued fraction.
  return 1.0L - std::exp(logPrefix) * h;
}

// The Wilson-Hilferty approximation with exact constants in double and the
// exact normal distribution function.
double wilsonHilferty(double x, double df) {
  // (X / df)^(1/3) is taken as normal with mean 1 - 2/(9 df) and variance 2/(9 df), and Phi(z) =
  // erfc(-z / sqrt 2) / 2. For df = 100 and x = 100: t = 0.002222, z = 0.0471 and Phi = 0.5188,
  // the quoted value.
  const double t = 2.0 / (9.0 * df);
  const double z = (std::cbrt(x / df) - (1.0 - t)) / std::sqrt(t);
  return 0.5 * std::erfc(-z / std::sqrt(2.0));
}

TEST(Reference, ReproducesKnownDistributionValues) {
  // P(1/2, x/2) = erf(sqrt(x/2)); P(1, x/2) = 1 - exp(-x/2); P(2, x/2) = 1 - (1 + x/2) exp(-x/2).
  for (const long double x : {1e-6L, 0.5L, 3.0L, 20.0L, 90.0L}) {
    EXPECT_NEAR(static_cast<double>(lowerGammaRatio(0.5L, x / 2)), static_cast<double>(std::erf(std::sqrt(x / 2))), 1e-15);
    // expm1 keeps full precision at x = 1e-6, where 1 - exp would lose most of its digits.
    EXPECT_NEAR(static_cast<double>(lowerGammaRatio(1.0L, x / 2)), static_cast<double>(-std::expm1(-x / 2)), 1e-15);
    EXPECT_NEAR(static_cast<double>(lowerGammaRatio(2.0L, x / 2)),
                static_cast<double>(1.0L - (1.0L + x / 2) * std::exp(-x / 2)), 1e-15);
  }
}

// ---------------------------------------------------------------------------
// Quoted values

struct ValueCase {
  float chsq;
  float df;
  double expected;
  // A tolerance of 0 compares the double after rounding it to float, so 1.0 and 0.0 must come out
  // exactly.
  double tolerance;  // absolute; 0 means exactly
};

TEST_F(NumlibTest, ChidfQuotedValues) {
  const float inf = std::numeric_limits<float>::infinity();
  // 1e-12 returns exactly 0, while 1.1e-12 with 3 degrees of freedom gives 3.1e-19. At 26 degrees
  // of freedom, 1.9 returns 0 but 2.0 gives 6.36e-11. NaN with 100 degrees of freedom returns 0
  // silently. 200 and 250 give exactly 1 at 10 degrees of freedom.
  const std::vector<ValueCase> cases = {
      {3.841459f, 1.0f, 0.95, 1e-6},          {5.991465f, 2.0f, 0.95, 1e-6},
      {11.0705f, 5.0f, 0.95, 1e-6},           {0.5f, 0.5f, 0.7436779, 3 * 6e-8},
      {0.0f, 0.5f, 0.0, 0},                   {0.0f, 3.0f, 0.0, 0},
      {0.0f, 100.0f, 0.0, 0},                 {1e-12f, 0.5f, 0.0, 0},
      {1e-12f, 3.0f, 0.0, 0},                 {1e-12f, 100.0f, 0.0, 0},
      {1.1e-12f, 3.0f, 3.1e-19, 0.05e-19},    {1.9f, 26.0f, 0.0, 0},
      {2.0f, 26.0f, 6.36e-11, 0.01e-11},      {1.9f, 100.0f, 0.0, 0},
      {2.0f, 66.0f, 1.9e-32, 0.1e-32},        {60.0f, 60.0f, 0.52428, 1e-5},
      {26.0f, 52.0f, 9.66e-4, 0.01e-4},       {25.99f, 52.0f, 9.61e-4, 0.01e-4},
      {100.0f, 100.0f, 0.5188, 1e-4},         {66.0f, 66.0f, 0.5231, 1e-4},
      {3.0f, 199.0f, 0.0, 0},                 {10.2f, 199.0f, 0.0, 0},
      {250.0f, 10.0f, 1.0, 0},                {200.0f, 10.0f, 1.0, 0},
      {-1.0f, 5.0f, 0.0, 0},                  {inf, 10.0f, 1.0, 0},
      {inf, 100.0f, 1.0, 0},                  {std::numeric_limits<float>::quiet_NaN(), 100.0f, 0.0, 0},
  };
  for (const ValueCase& c : cases) {
    // A fresh Library for each case keeps one call's recorded state out of the next call's checks.
    // value starts at -1, so a call that never returns leaves it visibly unchanged.
    lib = Library();
    float value = -1.0f;
    const Outcome outcome = capture([&] { value = lib.CHIDF(c.chsq, c.df); });
    if (c.tolerance == 0) {
      EXPECT_EQ(value, static_cast<float>(c.expected)) << "CHIDF(" << c.chsq << ", " << c.df << ")";
    } else {
      EXPECT_NEAR(value, c.expected, c.tolerance) << "CHIDF(" << c.chsq << ", " << c.df << ")";
    }
    EXPECT_EQ(outcome.printed, "") << "CHIDF(" << c.chsq << ", " << c.df << ")";
    EXPECT_FALSE(outcome.stop.has_value()) << "CHIDF(" << c.chsq << ", " << c.df << ")";
    EXPECT_EQ(state().level, 1);
  }
}

TEST_F(NumlibTest, ChidfNoteForNegativeChsqStaysAtItsLevel) {
  // The negative argument returns 0 and prints nothing. The checks read what was recorded through
  // N1RTY and the state arrays.
  EXPECT_EQ(lib.CHIDF(-1.0f, 5.0f), 0.0f);
  EXPECT_EQ(state().types[1], 0);
  EXPECT_EQ(lib.N1RTY(1), 1) << "the NOTE is recorded at CHIDF's level";
  EXPECT_EQ(state().codes[2], 1);
}

TEST_F(NumlibTest, ChidfUnderflowOfTheNormalApproximationIsASilentAlert) {
  // With 199 degrees of freedom the normal approximation is used. At x = 3 its underflow is
  // recorded without printing anything, while at x = 10.2 nothing remains recorded.
  EXPECT_EQ(lib.CHIDF(3.0f, 199.0f), 0.0f);
  EXPECT_EQ(state().types[1], 2);
  EXPECT_EQ(state().codes[1], 3);
  lib = Library();
  EXPECT_EQ(lib.CHIDF(10.2f, 199.0f), 0.0f);
  EXPECT_EQ(state().types[1], 0) << "ANORDF clears the underflow of ERFC";
}

TEST_F(NumlibTest, ChidfOfNaNWithFewDegreesOfFreedomEndsInTheLogarithm) {
  try {
    // With 10 degrees of freedom, NaN does not take the shortcuts that return 0 at 100 degrees of
    // freedom. It reaches the logarithm, which must raise a domain error.
    lib.CHIDF(std::numeric_limits<float>::quiet_NaN(), 10.0f);
    FAIL() << "no error";
  } catch (const textio::MathError& error) {
    EXPECT_EQ(error.function, textio::MathFunction::Log);
    EXPECT_EQ(error.kind, textio::MathErrorKind::Domain);
  }
}

struct TerminalCase {
  float df;
  std::string first;
  std::string second;
};

TEST_F(NumlibTest, ChidfBelowHalfADegreeOfFreedomIsTerminal) {
  const std::string first = " *** TERMINAL ERROR 2 from CHIDF.  The number of degrees of freedom of the";
  const std::vector<TerminalCase> cases = {
      {0.2f, first, " ***          distribution, DF = 2.000000E-01, must be at least equal to 0.5."},
      {-1.0f, first, " ***          distribution, DF = -1.000000E+00, must be at least equal to 0.5."},
      {0.4f, first, " ***          distribution, DF = 4.000000E-01, must be at least equal to 0.5."},
      {0.0f, first, " ***          distribution, DF = 0.000000E+00, must be at least equal to 0.5."},
  };
  // The lengths pin the layout. The first line has 74 characters, and the second has 77 for a
  // positive DF or 78 for a negative one, because of the sign.
  EXPECT_EQ(first.size(), 74u);
  EXPECT_EQ(cases[0].second.size(), 77u);
  EXPECT_EQ(cases[1].second.size(), 78u);
  for (const TerminalCase& c : cases) {
    lib = Library();
    const Outcome outcome = capture([&] { lib.CHIDF(5.0f, c.df); });
    // The message opens with "\r\n" and ends each of its two lines with "\r\n".
    EXPECT_EQ(outcome.printed, "\r\n" + c.first + "\r\n" + c.second + "\r\n") << "DF = " << c.df;
    ASSERT_TRUE(outcome.stop.has_value()) << "DF = " << c.df;
    EXPECT_EQ(outcome.stop->routine, "CHIDF");
    EXPECT_EQ(outcome.stop->type, 5);
    // The stop's code 2 matches the "TERMINAL ERROR 2" printed in the message.
    EXPECT_EQ(outcome.stop->code, 2);
  }
}

// ---------------------------------------------------------------------------
// The grid

enum class Branch { ZeroShortcut, OneShortcut, Normal, Series, Expansion };

// Which way the function goes for (x, df), by its stated rules.
Branch branchOf(float x, float df) {
  // For example, (1.9, 100) returns 0 while (2.0, 100) takes the normal approximation. Every x at
  // or below 1e-12 returns 0, whatever the degrees of freedom.
  if (x <= 1e-12f || (df > 65.0f && x < 2.0f)) return Branch::ZeroShortcut;
  if (df > 65.0f) return Branch::Normal;
  if (x > 200.0f) return Branch::OneShortcut;
  // a and h are rounded to float first, so that the branch test sees the same values the function
  // computes with.
  const double a = static_cast<float>(0.5 * df);
  const double h = static_cast<float>(0.5 * x);
  // The series is used while h < max(a/2, 13), with a zero shortcut when df > 25 and x < 2. For
  // example, df 26 with x 1.9 gives a = 13 and h = 0.95, which is the zero shortcut. df 60 with x
  // 60 gives h = 30, which is at least max(15, 13), so it takes the expansion.
  if (h < std::max(0.5 * a, 13.0)) return df > 25.0f && x < 2.0f ? Branch::ZeroShortcut : Branch::Series;
  return Branch::Expansion;
}

TEST_F(NumlibTest, ChidfAgreesWithTheReferencesOnAGridOverEveryBranch) {
  // 26 degrees of freedom times 24 arguments gives 624 points. They straddle each threshold: 25
  // and 26, 65 and 65.5, 1.9 and 2.0, 199 to 250.
  const std::vector<float> dfs = {0.5f,  0.75f, 1.0f,  1.5f,  2.0f,  3.0f,  4.0f,   5.0f,   7.0f,
                                  10.0f, 13.7f, 20.0f, 25.0f, 26.0f, 30.0f, 40.0f,  52.0f,  60.0f,
                                  65.0f, 65.5f, 66.0f, 80.0f, 100.f, 150.f, 199.0f, 200.0f};
  const std::vector<float> chsqs = {1e-6f, 1e-4f, 0.01f,  0.1f,  0.5f,  1.0f,   1.9f,   2.0f,
                                    3.0f,  5.0f,  8.0f,   12.0f, 20.0f, 26.0f,  30.0f,  40.0f,
                                    60.0f, 80.0f, 100.0f, 150.f, 199.f, 200.0f, 250.0f, 400.0f};
  std::map<Branch, int> seen;
  for (const float df : dfs) {
    for (const float x : chsqs) {
      const Branch branch = branchOf(x, df);
      ++seen[branch];
      const float value = lib.CHIDF(x, df);
      // The long double reference of P(df/2, x/2), computed the same way for every branch.
      const double exact = static_cast<double>(lowerGammaRatio(0.5L * df, 0.5L * x));
      const std::string where = "CHIDF(" + std::to_string(x) + ", " + std::to_string(df) + ")";
      switch (branch) {
        case Branch::ZeroShortcut:
          EXPECT_EQ(value, 0.0f) << where;
          // The shortcut to 0 is allowed only where the true value is below 1e-10.
          EXPECT_LT(exact, 1e-10) << where;
          break;
        case Branch::OneShortcut:
          EXPECT_EQ(value, 1.0f) << where;
          // The shortcut to 1 is allowed only where the true value is within 5e-6 of 1.
          EXPECT_GT(exact, 1.0 - 5e-6) << where;
          break;
        case Branch::Normal:
          // The normal branch is checked against the approximation itself rather than the exact
          // value. The approximation's own error would otherwise hide a fault in its evaluation.
          EXPECT_NEAR(value, wilsonHilferty(x, df), 2e-6) << where;
          break;
        case Branch::Expansion:
          // 1 - Q with Q near 1 and its sum S held as a float at every
          // addition (and 1/h as a float): the error of this branch is
          // absolute, a few 1E-06, also where P is below 1E-03 (at h = a/2
          // for a near 30 that is a relative error of up to about 1E-02).
          EXPECT_NEAR(value, exact, 5e-6) << where;
          break;
        case Branch::Series:
          // Tolerance tiers: 5e-6 absolute above 1e-3, then 0.2% relative down to 1e-30, then
          // 1e-30 absolute below that.
          if (exact > 1e-3) {
            EXPECT_NEAR(value, exact, 5e-6) << where;
          } else if (exact > 1e-30) {
            EXPECT_NEAR(value, exact, exact * 2e-3) << where;
          } else {
            EXPECT_NEAR(value, exact, 1e-30) << where;
          }
          break;
      }
    }
  }
  // These minimum counts ensure that each branch is actually reached often by the grid, so a
  // change to the thresholds cannot leave one untested.
  EXPECT_GE(seen[Branch::ZeroShortcut], 10);
  EXPECT_GE(seen[Branch::OneShortcut], 10);
  EXPECT_GE(seen[Branch::Normal], 50);
  EXPECT_GE(seen[Branch::Series], 50);
  EXPECT_GE(seen[Branch::Expansion], 50);
}

}  // namespace
}  // namespace ploverix::numlib
