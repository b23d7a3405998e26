// The program's own elementary functions: correctly rounded results against
// an independent reference (elementary_reference.py), the special values of
// the C library, a sweep against long double where that settles the
// rounding, and the quick paths against the careful ones bit for bit. The
// same expectations hold on every build, which is the point of having these
// functions at all. elementary_sweep.cpp runs the long sweeps by hand.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "tests/stats/mixer.h"
#include "textio/elementary_tables.h"
#include "textio/testing.h"
#include "textio/textio.h"

namespace ploverix::textio {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct Row {
  std::string function;
  double x;
  double y;
  double expected;
};

double evaluate(const std::string& function, double x, double y) {
  if (function == "exp") return exponential(x);
  if (function == "log") return naturalLog(x);
  if (function == "pow") return power(x, y);
  return sine(x);
}

// Rows from elementary_reference.py (mpmath at 300 bits, rounded to nearest).
const Row kReference[] = {
    {"exp", 0x1p-60, 0, 0x1.0000000000000p+0},  // tiny
    {"exp", -0x1.33e5dbbfbf6a6p+5, 0, 0x1.63bbf8eefad0bp-56},  // a library rounds the other way
    {"exp", 0x1.7c5614938d552p+5, 0, 0x1.80fbc9c8d5635p+68},  // a library rounds the other way
    {"exp", 0x1.dd5f872c209d1p+4, 0, 0x1.07ed343472918p+43},  // a library rounds the other way
    {"exp", -0x1.8a78501049a0bp+5, 0, 0x1.d175fa20c151ap-72},  // a library rounds the other way
    {"exp", 0x1.62e42fefa39efp+9, 0, 0x1.fffffffffff2ap+1023},  // just below the overflow threshold
    {"exp", -0x1.6232bdd7abcd2p+9, 0, 0x1.000000000007cp-1022},  // near the smallest normal result
    {"exp", 0.5, 0, 0x1.a61298e1e069cp+0},  // half
    {"exp", -1, 0, 0x1.78b56362cef38p-2},  // 1/e
    {"log", 0x1.a060b29e39eb8p-1, 0, -0x1.a762fe3087d58p-3},  // a library rounds the other way
    {"log", 0x1.223b49430d185p+0, 0, 0x1.01070da78c30bp-3},  // a library rounds the other way
    {"log", 0x1.cdfd8f1b3f12p-2, 0, -0x1.9783d0f8adee1p-1},  // a library rounds the other way
    {"log", 0x1.93c1531c75a19p+7, 0, 0x1.53b0b9e6b7d61p+2},  // a library rounds the other way
    {"log", 0x1.0000000000001p+0, 0, 0x1.fffffffffffffp-53},  // just above 1
    {"log", 0x1.fffffffffffffp-1, 0, -0x1.0000000000000p-53},  // just below 1
    {"log", 0x1p-1074, 0, -0x1.74385446d71c3p+9},  // smallest subnormal
    {"log", 0x1.fffffffffffffp+1023, 0, 0x1.62e42fefa39efp+9},  // largest double
    {"log", 0x1.6a09e667f3bcdp-1, 0, -0x1.62e42fefa39eep-2},  // the reduction's boundary
    {"log", 0x1.9999998p-5, 0, -0x1.7f7427bf3e391p+1},  // 0.05 as a float
    {"pow", 0x1.47d5f1a5d473ap+3, 0x1.5555560000000p-2, 0x1.160019c2de35ep+1},  // a library rounds the other way
    {"pow", 0x1.3945d0b61080cp+2, 0x1.5555560000000p-2, 0x1.b2aa1ca7529ddp+0},  // a library rounds the other way
    {"pow", 0x1.e4745cdc9f252p+0, 0x1.5555560000000p-2, 0x1.3ca60eb2ac109p+0},  // a library rounds the other way
    {"pow", 27, 0x1.5555555555555p-2, 0x1.8000000000000p+1},  // cube root, nearly exact
    {"pow", 2, -1022, 0x1.0000000000000p-1022},  // smallest normal power of two, exact
    {"pow", 10, -5, 0x1.4f8b588e368f1p-17},  // negative integer power
    {"pow", -2, 3, -0x1.0000000000000p+3},  // negative base, odd power
    {"pow", 0x1.0000000000001p+0, 0x1p60, 0x1.41c7a8814be19p+369},  // large exponent
    {"sin", -0x1.662feffc6c257p+4, 0, 0x1.8a9167cd4fd41p-2},  // a library rounds the other way
    {"sin", -0x1.6bb21773f25bfp+6, 0, -0x1.73396437c0553p-3},  // a library rounds the other way
    {"sin", -0x1.1ac0ae6359b54p+5, 0, 0x1.6a75d60d65513p-1},  // a library rounds the other way
    {"sin", 0x1.921fb54442d18p+1, 0, 0x1.1a62633145c07p-53},  // pi as a double: cancellation
    {"sin", -0x1.921fb6p+3, 0, -0x1.777a5cf72ce48p-22},  // -4 pi as a float
    {"sin", 0x1.921fb54442d18p+0, 0, 0x1.0000000000000p+0},  // pi/2: the quadrant's edge
    {"sin", 0x1.8p-30, 0, 0x1.8000000000000p-30},  // tiny
    {"sin", 0x1p+30, 0, -0x1.3c12353728cafp-1},  // large
};

TEST(ElementaryFunctions, AreCorrectlyRoundedAtTheReferenceArguments) {
  for (const Row& row : kReference) {
    const double got = evaluate(row.function, row.x, row.y);
    EXPECT_EQ(got, row.expected) << row.function << "(" << std::hexfloat << row.x << ", " << row.y
                                 << ") = " << got << ", expected " << row.expected;
  }
}

TEST(ElementaryFunctions, GiveTheSpecialValuesOfTheCLibrary) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Special {
    std::string function;
    double x, y, expected;
  };
  const Special rows[] = {
      {"exp", 0.0, 0, 1.0},        {"exp", -kInf, 0, 0.0},       {"exp", kInf, 0, kInf},
      {"exp", 709.79, 0, kInf},    {"exp", -746.0, 0, 0.0},      {"exp", nan, 0, nan},
      {"log", 1.0, 0, 0.0},        {"log", 0.0, 0, -kInf},       {"log", -0.0, 0, -kInf},
      {"log", -1.0, 0, nan},       {"log", kInf, 0, kInf},       {"log", nan, 0, nan},
      {"pow", 5.0, 0.0, 1.0},      {"pow", 1.0, nan, 1.0},       {"pow", nan, 2.0, nan},
      {"pow", -8.0, 1.0 / 3, nan}, {"pow", 0.0, 2.0, 0.0},       {"pow", 0.0, -2.0, kInf},
      {"pow", -0.0, 3.0, -0.0},    {"pow", -0.0, -3.0, -kInf},   {"pow", kInf, -1.0, 0.0},
      {"pow", -kInf, 3.0, -kInf},  {"pow", 0.5, kInf, 0.0},      {"pow", 2.0, kInf, kInf},
      {"pow", -1.0, kInf, 1.0},    {"pow", 10.0, 400.0, kInf},   {"pow", 10.0, -400.0, 0.0},
      {"sin", -0.0, 0, -0.0},      {"sin", kInf, 0, nan},        {"sin", nan, 0, nan},
  };
  for (const Special& row : rows) {
    const double got = evaluate(row.function, row.x, row.y);
    const std::string where = row.function + "(" + std::to_string(row.x) + ", " + std::to_string(row.y) + ")";
    if (std::isnan(row.expected)) {
      EXPECT_TRUE(std::isnan(got)) << where << " = " << got;
    } else {
      EXPECT_EQ(got, row.expected) << where;
      EXPECT_EQ(std::signbit(got), std::signbit(row.expected)) << where;
    }
  }
}

// Long double carries 11 bits more than double: where its result is not
// within a hundredth of a unit of a rounding boundary, it decides the
// correctly rounded double (the long double functions err by far less).
TEST(ElementaryFunctions, AgreeWithLongDoubleWhereThatDecidesTheRounding) {
  if (std::numeric_limits<long double>::digits < 64) GTEST_SKIP() << "long double is no wider than double";
#ifdef _WIN32
  GTEST_SKIP() << "MinGW's long double sinl and powl are off in the bits that decide a double's "
                  "rounding (sin near 400, pow near 2^-380), so they cannot serve as the reference "
                  "here; the reference rows check this build, the Linux build runs the sweep";
#endif
  testsupport::Mixer mix{14};
  const std::string functions[] = {"exp", "log", "pow", "sin"};
  for (const std::string& function : functions) {
    int decided = 0;
    for (int n = 0; n < 20000; ++n) {
      double x = 0.0;
      double y = 0.0;
      long double exact = 0.0L;
      if (function == "exp") {
        x = (mix.unit() * 2.0 - 1.0) * 700.0;
        exact = std::exp(static_cast<long double>(x));
      } else if (function == "log") {
        x = std::ldexp(0.5 + mix.unit() / 2.0, mix.below(400) - 200);
        exact = std::log(static_cast<long double>(x));
      } else if (function == "pow") {
        x = mix.unit() * 200.0;
        y = (mix.unit() * 2.0 - 1.0) * 60.0;
        exact = std::pow(static_cast<long double>(x), static_cast<long double>(y));
      } else {
        x = (mix.unit() * 2.0 - 1.0) * 400.0;
        exact = std::sin(static_cast<long double>(x));
      }
      const double nearest = static_cast<double>(exact);
      const long double unit =
          static_cast<long double>(std::nextafter(std::fabs(nearest), kInf) - std::fabs(nearest));
      const long double offset = std::fabs((exact - static_cast<long double>(nearest)) / unit);
      if (offset > 0.49L || !std::isnormal(nearest)) continue;
      ++decided;
      const double got = evaluate(function, x, y);
      ASSERT_EQ(got, nearest) << function << "(" << std::hexfloat << x << ", " << y << ")";
    }
    EXPECT_GT(decided, 19000) << function;  // the sweep must not skip its way to a pass
  }
}

// The quick paths answer only where their error bound settles the rounding;
// everywhere else the careful path answers. So the public functions must give
// the careful path's bits for every argument: a table entry or an error bound
// that is wrong shows here as a difference.
TEST(ElementaryFunctions, GiveTheCarefulPathsBitsEverywhere) {
  testsupport::Mixer mix{21};
  int differences = 0;
  for (int n = 0; n < 100000 && differences < 10; ++n) {
    // exp over its finite range and the everyday one.
    const double ex = mix.chance(50) ? -745.0 + mix.unit() * 1455.0 : (mix.unit() * 2.0 - 1.0) * 20.0;
    // log over every binade, near 1, and at floats.
    double lx = std::ldexp(1.0 + mix.unit(), mix.below(2098) - 1074);
    if (mix.chance(30)) lx = 1.0 + (mix.unit() * 2.0 - 1.0) * std::ldexp(1.0, -mix.below(52));
    if (mix.chance(30)) lx = static_cast<double>(static_cast<float>(mix.unit() * 1000.0));
    if (lx == 1.0 || lx == 0.0) continue;
    // pow with the exponent 1/3 of the chi-squared approximation or another.
    const double px = mix.unit() * 200.0;
    const double py = mix.chance(50) ? static_cast<double>(1.0f / 3.0f) : (mix.unit() * 2.0 - 1.0) * 60.0;
    const struct {
      const char* function;
      double x, y, got, careful;
    } rows[] = {
        {"exp", ex, 0, exponential(ex), testing::carefulExponential(ex)},
        {"log", lx, 0, naturalLog(lx), testing::carefulNaturalLog(lx)},
        {"pow", px, py, power(px, py), testing::carefulPowerOf(px, py)},
    };
    for (const auto& row : rows) {
      if (std::bit_cast<std::uint64_t>(row.got) == std::bit_cast<std::uint64_t>(row.careful)) continue;
      ++differences;
      ADD_FAILURE() << row.function << "(" << std::hexfloat << row.x << ", " << row.y << ") = " << row.got
                    << ", the careful path gives " << row.careful;
    }
  }
}

// The tables' high parts against the careful path: 2^(j/256) and -ln c, with
// c the double nearest to 128/j; the low parts are at most half a unit of
// the high ones (the sweep above checks their value).
TEST(ElementaryFunctions, TablesHoldTheValuesTheyName) {
  const auto halfUnit = [](double v) { return (std::nextafter(std::fabs(v), kInf) - std::fabs(v)) / 2; };
  for (int j = 0; j < 256; ++j) {
    const double hi = tables::kExp2[j][0];
    const double expected = j == 0 ? 1.0 : testing::carefulPowerOf(2.0, j / 256.0);
    EXPECT_EQ(hi, expected) << "2^(" << j << "/256)";
    EXPECT_LE(std::fabs(tables::kExp2[j][1]), halfUnit(hi)) << j;
  }
  for (int j = tables::kLogFirst; j <= 192; ++j) {
    const double* row = tables::kLog[j - tables::kLogFirst];
    EXPECT_EQ(row[0], 128.0 / j) << j;
    EXPECT_EQ(row[1], j == 128 ? 0.0 : -testing::carefulNaturalLog(row[0])) << j;
    EXPECT_LE(std::fabs(row[2]), j == 128 ? 0.0 : halfUnit(row[1])) << j;
  }
}

TEST(CheckedElementaryFunctions, UseTheProgramsOwnFunctions) {
  for (const Row& row : kReference) {
    if (row.function == "exp") {
      EXPECT_EQ(checkedExp(row.x), row.expected);
    } else if (row.function == "log") {
      EXPECT_EQ(checkedLog(row.x), row.expected);
    }
  }
}

}  // namespace
}  // namespace ploverix::textio
