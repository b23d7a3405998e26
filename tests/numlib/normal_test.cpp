// The complementary error function and the normal distribution function:
// the first-call constants, values against the platform's long-double erfc,
// the cuts, and the silent underflow.
#include <cmath>
#include <limits>
#include <vector>

#include "fixture.h"

namespace ploverix::numlib {
namespace {

using testing::capture;
using testing::NumlibTest;
using testing::Outcome;

// firstCallConstants exposes what ERFC and ANORDF compute on first use: before any call, ERFC's
// term count is 0 and ANORDF's first-call flag is set.
TEST_F(NumlibTest, ErfcAndAnordfComputeTheirConstantsOnTheirFirstCall) {
  FirstCallConstants c = firstCallConstants();
  EXPECT_EQ(c.erfcsTerms, 0);
  EXPECT_TRUE(c.anordfFirstCall);
  // One ERFC call fills in ERFC's term counts and bounds but leaves ANORDF's flag set; only the
  // ANORDF call below clears it, so each routine initialises on its own.
  EXPECT_EQ(lib.ERFC(0.0f), 1.0f);
  c = firstCallConstants();
  EXPECT_EQ(c.erfcsTerms, 7);
  EXPECT_EQ(c.erfccsTerms, 9);
  EXPECT_EQ(c.erc2csTerms, 10);
  EXPECT_EQ(c.erfcLowerCut, -4.0078883f);
  EXPECT_EQ(c.erfcXmax, 9.1849403f);
  EXPECT_EQ(c.erfcSmallBound, 3.4526698E-04f);
  EXPECT_TRUE(c.anordfFirstCall);
  lib.ANORDF(0.0f);
  c = firstCallConstants();
  EXPECT_FALSE(c.anordfFirstCall);
  // The float nearest 1/sqrt(2), the same constant the reference in
  // AnordfMatchesTheNormalDistribution multiplies by.
  EXPECT_EQ(c.anordfRsqrt2, 0.70710677f);
}

TEST_F(NumlibTest, ErfcQuotedValues) {
  EXPECT_EQ(lib.ERFC(0.0f), 1.0f);
  EXPECT_EQ(lib.ERFC(-5.0f), 2.0f);
  // At the lower cut itself the result is already exactly 2, as it is further out at -5.
  EXPECT_EQ(lib.ERFC(-4.0078883f), 2.0f);
  EXPECT_NEAR(lib.ERFC(0.5f), 0.4795001f, 6e-8);
  // types[1] stays 0, so none of these arguments records a condition, unlike the underflow cases
  // below.
  EXPECT_EQ(state().types[1], 0);
}

TEST_F(NumlibTest, ErfcMatchesTheLongDoubleErfcInEveryBranch) {
  struct Range {
    const char* name;
    float from, to, step;
    double tolerance;  // relative
  };
  const std::vector<Range> ranges = {
      {"below the small bound", -3e-4f, 3e-4f, 1e-4f, 1.2e-7},
      {"erf series", -1.0f, 1.0f, 0.03125f, 3e-7},
      {"middle series", 1.03125f, 2.0f, 0.03125f, 1e-6},
      {"middle series, negative", -2.0f, -1.03125f, 0.03125f, 3e-7},
      // exp(-y^2) with y^2 held as a float: half a unit in its last place,
      // up to 3.8E-06 near 84, becomes relative error.
      {"tail series", 2.0625f, 9.125f, 0.0625f, 4e-6},
      {"tail series, negative", -4.0f, -2.0625f, 0.0625f, 3e-7},
  };
  for (const Range& r : ranges) {
    // Each sum is rounded back to float so x takes exactly the values ERFC receives; a step of
    // 0.03125 is exact in binary, so the erf series range runs -1, -0.96875, ... and lands on 1.
    for (float x = r.from; x <= r.to; x = static_cast<float>(x + r.step)) {
      // The long double erfc serves as a reference with more precision than the float result; it
      // is narrowed to double for EXPECT_NEAR, and the tolerance is scaled by it, making it
      // relative.
      const double exact = static_cast<double>(std::erfc(static_cast<long double>(x)));
      EXPECT_NEAR(lib.ERFC(x), exact, exact * r.tolerance) << r.name << ", x = " << x;
    }
  }
  EXPECT_EQ(state().types[1], 0);
}

TEST_F(NumlibTest, ErfcUnderflowIsAnUnprintedAlert) {
  const float xmax = 9.1849403f;
  struct Case {
    const char* name;
    float x;
    bool alert;
  };
  const std::vector<Case> cases = {
      {"9.2", 9.2f, true},
      {"just above XMAX", std::nextafter(xmax, 10.0f), true},
      {"NaN", std::numeric_limits<float>::quiet_NaN(), true},
      {"infinity", std::numeric_limits<float>::infinity(), true},
      {"XMAX itself", xmax, false},
  };
  for (const Case& c : cases) {
    // A fresh Library per case, so one case's alert cannot show up in the next case's types and
    // codes.
    lib = Library();
    // value starts at -1, so a call that never assigned it fails both the zero check and the
    // positive check.
    float value = -1.0f;
    const Outcome outcome = capture([&] { value = lib.ERFC(c.x); });
    EXPECT_EQ(outcome.printed, "") << c.name;
    EXPECT_FALSE(outcome.stop.has_value()) << c.name;
    // An alert is recorded as type 2, code 1, yet the printed text is empty: the underflow is
    // silent and ERFC returns 0, while XMAX itself still gives a positive value.
    EXPECT_EQ(state().types[1], c.alert ? 2 : 0) << c.name;
    EXPECT_EQ(state().codes[1], c.alert ? 1 : 0) << c.name;
    if (c.alert) {
      EXPECT_EQ(value, 0.0f) << c.name;
    } else {
      EXPECT_GT(value, 0.0f) << c.name;
    }
  }
}

TEST_F(NumlibTest, AnordfQuotedValues) {
  struct Case {
    float x;
    float expected;
    double tolerance;
  };
  // The cases with tolerance 0 demand exact results: 0.5 at 0, 0 at -13 and 1 at 6.
  const std::vector<Case> cases = {
      {0.0f, 0.5f, 0.0},
      {1.959964f, 0.975f, 1e-7},
      {-1.959964f, 0.025f, 1e-8},
      {-13.0f, 0.0f, 0.0},
      {6.0f, 1.0f, 0.0},
  };
  for (const Case& c : cases) {
    lib = Library();
    float value = -1.0f;
    const Outcome outcome = capture([&] { value = lib.ANORDF(c.x); });
    EXPECT_NEAR(value, c.expected, c.tolerance) << "x = " << c.x;
    EXPECT_EQ(outcome.printed, "") << "x = " << c.x;
    EXPECT_EQ(state().types[1], 0) << "x = " << c.x << ": nothing reaches the caller";
    EXPECT_EQ(state().level, 1);
  }
}

TEST_F(NumlibTest, AnordfMatchesTheNormalDistribution) {
  for (float x = -12.5f; x <= 8.0f; x = static_cast<float>(x + 0.125f)) {
    // The argument of ERFC is rounded to float, so the reference takes the
    // same argument; in the lower tail ERFC's own y^2 is a float too (see above).
    const long double argument = -static_cast<long double>(static_cast<float>(0.70710677 * x));
    const double exact = static_cast<double>(0.5L * std::erfc(argument));
    // For example, x = -3 is held to 4e-6 and x = -2 to 1.2e-6; the step of 0.125 is exact, so x
    // runs from -12.5 to 8 without drift.
    EXPECT_NEAR(lib.ANORDF(x), exact, exact * (x < -2.0f ? 4e-6 : 1.2e-6)) << "x = " << x;
  }
}

}  // namespace
}  // namespace ploverix::numlib
