// Pooling of per-study results: every value below identifies one float (nine
// significant digits) and must come out bit for bit.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "meta/meta.h"
#include "textio/expect_error.h"
#include "textio/textio.h"

namespace ploverix::meta {
namespace {

using textio::testing::expectMathError;

// One pooling scenario: the per-study results, the study count k passed as a float (as poolStudies
// takes it), and the exact float expected for each heterogeneity measure and pooled estimate.
// Judging by the cases, each study is given as ORG, lower limit and upper limit. The expected
// values are consistent with I2 = 100 (Q - (k - 1)) / Q, floored at 0. For the first case, 100 *
// (4.93554354 - 2) / 4.93554354 = 59.4776.
struct PoolingCase {
  std::string name;
  std::vector<stats::StudyResult> studies;
  float k;
  float Q, I2, tau2;
  PooledEstimate fixedEffects, randomEffects;
};

// When Q falls at or below k - 1, I2 and tau2 are 0 and the random-effects estimate equals the
// fixed one. In the last case Q = 0.04, which is below 2. The identical-studies case gives the
// same equality with Q = 0.
const PoolingCase kPoolingCases[] = {
    {"three studies with equal weights",
     {{2.0f, 1.0f, 4.0f}, {3.0f, 1.5f, 6.0f}, {1.0f, 0.5f, 2.0f}}, 3.0f,
     4.93554354f, 59.4776154f, 0.183568135f,
     {1.81712055f, 1.21782243f, 2.71133709f}, {1.81712055f, 0.969079077f, 3.40728354f}},
    {"three identical studies: Q = 0 and the ratio -inf is floored",
     {{2.0f, 1.0f, 4.0f}, {2.0f, 1.0f, 4.0f}, {2.0f, 1.0f, 4.0f}}, 3.0f,
     0.0f, 0.0f, 0.0f,
     {2.0f, 1.34038711f, 2.98421264f}, {2.0f, 1.34038711f, 2.98421264f}},
    {"zero ORG and lower limit are guarded to 0.05",
     {{0.0f, 0.0f, 2.0f}, {3.0f, 1.5f, 6.0f}, {1.0f, 0.5f, 2.0f}}, 3.0f,
     18.0806313f, 88.9384384f, 1.67892849f,
     {1.37092698f, 0.853676796f, 2.20158339f}, {0.688574731f, 0.138870135f, 3.41423392f}},
    {"four studies",
     {{1.2f, 0.8f, 1.8f}, {2.5f, 1.1f, 5.7f}, {0.9f, 0.6f, 1.35f}, {1.6f, 1.2f, 2.13f}}, 4.0f,
     7.66219521f, 60.8467293f, 0.070905149f,
     {1.3391577f, 1.09980845f, 1.63059604f}, {1.33891904f, 0.949224055f, 1.88859963f}},
    {"Q below k - 1 gives I2 = tau2 = 0",
     {{2.0f, 1.0f, 4.0f}, {2.1f, 1.05f, 4.2f}, {1.9f, 0.95f, 3.8f}}, 3.0f,
     0.0400540084f, 0.0f, 0.0f,
     {1.99833202f, 1.33926928f, 2.98172379f}, {1.99833202f, 1.33926928f, 2.98172379f}},
};

TEST(PoolStudies, ReproducesEveryValueBitForBit) {
  for (const PoolingCase& c : kPoolingCases) {
    SCOPED_TRACE(c.name);
    // poolStudies receives a pointer to mutable data. Each case therefore works on a copy, and the
    // constant table is never passed in.
    std::vector<stats::StudyResult> input = c.studies;
    numlib::Library library;
    const PooledStudies pooled = poolStudies(input.data(), c.k, library);
    // Exact float equality on every field: a change of one unit in the last place fails.
    EXPECT_EQ(pooled.heterogeneity.Q, c.Q);
    EXPECT_EQ(pooled.heterogeneity.I2, c.I2);
    EXPECT_EQ(pooled.heterogeneity.tau2, c.tau2);
    EXPECT_EQ(pooled.fixedEffects.org, c.fixedEffects.org);
    EXPECT_EQ(pooled.fixedEffects.lower, c.fixedEffects.lower);
    EXPECT_EQ(pooled.fixedEffects.upper, c.fixedEffects.upper);
    EXPECT_EQ(pooled.randomEffects.org, c.randomEffects.org);
    EXPECT_EQ(pooled.randomEffects.lower, c.randomEffects.lower);
    EXPECT_EQ(pooled.randomEffects.upper, c.randomEffects.upper);
  }
}

TEST(PoolStudies, PValueOfQWithTwoDegreesOfFreedom) {
  // With two degrees of freedom the distribution function is 1 - exp(-Q/2),
  // so the p-value is exp(-Q/2): exp(-4.93554354/2) = 0.0847767...
  std::vector<stats::StudyResult> input = kPoolingCases[0].studies;
  numlib::Library library;
  const PooledStudies pooled = poolStudies(input.data(), 3.0f, library);
  // A tolerance of 5e-6 allows for the float precision of the p-value, which the exact bit checks
  // above do not cover.
  EXPECT_NEAR(pooled.heterogeneity.pValue, std::exp(-4.93554354 / 2.0), 5e-6);
}

TEST(PoolStudies, OneStudyWithKOfOneAndAHalfOverflowsTheRandomEffectsLimit) {
  // Sw - Sw2 / Sw is only the rounding residue of w - w^2 / w, so tau2 is
  // huge and the exponential of the upper random-effects limit exceeds the
  // largest double.
  std::vector<stats::StudyResult> input = {{2.0f, 1.0f, 4.0f}};
  numlib::Library library;
  // The error must be reported as an overflow in the exponential, not returned as an infinite
  // limit.
  expectMathError([&] { poolStudies(input.data(), 1.5f, library); }, textio::MathFunction::Exp,
                  textio::MathErrorKind::Overflow);
}

TEST(PoolStudies, NegativeOrNotANumberStudyValueIsALogDomainError) {
  // A negative lower limit in the first set and a NaN ORG in the second must each stop pooling
  // with a domain error in the logarithm.
  const std::vector<stats::StudyResult> bad[] = {
      {{2.0f, -1.0f, 4.0f}, {2.0f, 1.0f, 4.0f}},
      {{std::numeric_limits<float>::quiet_NaN(), 1.0f, 4.0f}, {2.0f, 1.0f, 4.0f}},
  };
  for (const auto& studies : bad) {
    std::vector<stats::StudyResult> input = studies;
    numlib::Library library;
    expectMathError([&] { poolStudies(input.data(), 2.0f, library); }, textio::MathFunction::Log,
                    textio::MathErrorKind::Domain);
  }
}

TEST(PoolStudies, InfiniteUpperLimitGivesTheStudyNoWeight) {
  // A study whose upper limit overflowed to +inf has an infinite standard
  // error: its weight is 0 and the pooled values are those of the others.
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<stats::StudyResult> with = {{2.0f, 1.0f, 4.0f}, {3.0f, 1.5f, 6.0f}, {5.0f, 2.0f, inf}};
  std::vector<stats::StudyResult> without = {{2.0f, 1.0f, 4.0f}, {3.0f, 1.5f, 6.0f}};
  numlib::Library library;
  const PooledStudies a = poolStudies(with.data(), 3.0f, library);
  const PooledStudies b = poolStudies(without.data(), 2.0f, library);
  // With the third study at zero weight, the fixed estimate and Q must match the two-study pool
  // bit for bit, even though k differs (3 against 2).
  EXPECT_EQ(a.fixedEffects.org, b.fixedEffects.org);
  EXPECT_EQ(a.fixedEffects.lower, b.fixedEffects.lower);
  EXPECT_EQ(a.fixedEffects.upper, b.fixedEffects.upper);
  EXPECT_EQ(a.heterogeneity.Q, b.heterogeneity.Q);
}

TEST(StudyPasses, TruncatesTowardZeroWithoutOverflow) {
  struct Row { float k; std::int32_t passes; bool aboveLimit; };
  const float inf = std::numeric_limits<float>::infinity();
  // Truncation toward zero: 3.7 gives 3 and 0.99 gives 0. Negative values, -inf and NaN give 0. Up
  // to 200.9 the count is exact. From 201 up the count stays at 201 and the study count is flagged
  // as above the limit, so 1e30 and +inf give no integer overflow.
  const Row rows[] = {
      {3.0f, 3, false},   {3.7f, 3, false},    {2.9f, 2, false},   {1.5f, 1, false},
      {1.0f, 1, false},   {0.99f, 0, false},   {0.0f, 0, false},   {-3.0f, 0, false},
      {200.0f, 200, false}, {200.9f, 200, false}, {201.0f, 201, true}, {1e30f, 201, true},
      {inf, 201, true},   {-inf, 0, false},
      {std::numeric_limits<float>::quiet_NaN(), 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.k);
    EXPECT_EQ(studyPasses(row.k), row.passes);
    EXPECT_EQ(studiesAboveLimit(row.k), row.aboveLimit);
  }
}

}  // namespace
}  // namespace ploverix::meta
