// The whole single-study computation: results bit for bit, the degenerate
// tables that end it, and the sameness of repeated and surrounded tables.
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "helpers.h"
#include "stats/stats.h"
#include "textio/expect_error.h"
#include "textio/textio.h"

namespace ploverix::stats::study_test {
namespace {

using testing::makeTable;
using testing::Rows;
using textio::MathError;
using textio::MathErrorKind;
using textio::MathFunction;
using textio::testing::expectMathError;

// Used for NaN counts and to fill the cells around a block.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Compares all five results through sameFloat: the bits must be identical, except that an expected
// NaN accepts any NaN.
void expectSameAnalysis(const StudyAnalysis& actual, const StudyAnalysis& expected) {
  EXPECT_SAME_FLOAT(actual.gamma, expected.gamma);
  EXPECT_SAME_FLOAT(actual.seGamma, expected.seGamma);
  EXPECT_SAME_FLOAT(actual.result.org, expected.result.org);
  EXPECT_SAME_FLOAT(actual.result.lower, expected.result.lower);
  EXPECT_SAME_FLOAT(actual.result.upper, expected.result.upper);
}

struct StudyCase {
  std::string name;
  Rows rows;
  float zeroAdd;
  StudyAnalysis expected;
};

// These are the expected results with zeros around each block. The gamma values agree with (C - D)
// / (C + D). For the trend, C = 1300 and D = 1500 give -200 / 2800 = -0.0714. The corrected
// diagonal has C = 25 and D = 0.25, giving 24.75 / 25.25 = 0.9802, with ORG near C / D = 100. The
// antidiagonal swaps C and D, which negates gamma.
const StudyCase kStudies[] = {
    {"trend", {{10, 20, 30}, {15, 25, 35}}, 0.5f,
     {-0.0714285746f, 0.14711006f, {0.866666675f, 0.485425442f, 1.54732549f}}},
    {"diagonal with zeros corrected", {{5, 0}, {0, 5}}, 0.5f,
     {0.980198026f, 0.041125726f, {100.000031f, 1.63859403f, 6102.79688f}}},
    {"antidiagonal with zeros corrected", {{0, 5}, {5, 0}}, 0.5f,
     {-0.980198026f, 0.041125726f, {0.00999999698f, 0.000163859295f, 0.610279322f}}},
};

// Each study gets a fresh table, since analyseStudy corrects the table in place.
TEST(AnalyseStudy, ReproducesTheStudies) {
  for (const StudyCase& c : kStudies) {
    SCOPED_TRACE(c.name);
    GenotypeTable table = makeTable(c.rows);
    expectSameAnalysis(analyseStudy(table, c.zeroAdd, testing::workspace()), c.expected);
  }
}

// Zeros inside the block become zeroAdd, and every other count keeps its bits.
TEST(AnalyseStudy, CorrectsTheTableInPlace) {
  GenotypeTable table = makeTable({{0, 12, 8}, {3, 0, 5}});
  analyseStudy(table, 0.5f, testing::workspace());
  const Rows corrected = {{0.5f, 12, 8}, {3, 0.5f, 5}};
  for (int i = 1; i <= 2; ++i) {
    for (int j = 1; j <= 3; ++j) EXPECT_SAME_FLOAT(table.count(i, j), corrected[i - 1][j - 1]);
  }
}

// The keyboard and the study file hand over the same block with different
// surroundings (zeros, or the rest of a larger earlier study), and studies
// follow one another: none of this may change a bit.
TEST(AnalyseStudy, SameTableSameBitsWhateverCameBefore) {
  // A 3 x 3 study runs first, so the workspace has already held sums for a larger block. It has no
  // zero counts, so the in-place correction leaves it unchanged and its repeats must match
  // larger1.
  GenotypeTable larger = makeTable({{1101, 4663, 517}, {2090, 966, 4059}, {3683, 3869, 3110}});
  const StudyAnalysis larger1 = analyseStudy(larger, 0.5f, testing::workspace());
  for (const StudyCase& c : kStudies) {
    SCOPED_TRACE(c.name);
    GenotypeTable surroundedByZeros = makeTable(c.rows);
    // NaN surrounds the block, so a single read outside it would turn the results into NaN.
    GenotypeTable surroundedByNaN = makeTable(c.rows, kNaN);
    expectSameAnalysis(analyseStudy(surroundedByNaN, c.zeroAdd, testing::workspace()), c.expected);
    // The larger study runs between the two runs of each small one and must still give its first
    // result. This shows that no workspace state carries over in either direction.
    expectSameAnalysis(analyseStudy(larger, 0.5f, testing::workspace()), larger1);
    expectSameAnalysis(analyseStudy(surroundedByZeros, c.zeroAdd, testing::workspace()), c.expected);
  }
}

// A table whose analysis must throw a math error from the named function, with the named kind.
struct DegenerateCase {
  std::string name;
  Rows rows;
  float zeroAdd;
  MathFunction function;
  MathErrorKind kind;
};

TEST(AnalyseStudy, DegenerateTablesEndWithTheMathReport) {
  const DegenerateCase cases[] = {
      // gamma = 1, ORG = +inf, S = 0, so SE(ln ORG) = 0 / 0: EXP(inf - NaN).
      {"no discordant pairs", {{5, 0}, {0, 5}}, 0.0f, MathFunction::Exp, MathErrorKind::Domain},
      // gamma = -1, ORG = 0.
      {"no concordant pairs", {{0, 5}, {5, 0}}, 0.0f, MathFunction::Log, MathErrorKind::Singularity},
      // C = D = 0: ORG is NaN by the time LOG sees it.
      {"one group", {{3, 4, 5}}, 0.5f, MathFunction::Log, MathErrorKind::Domain},
      {"one genotype", {{3}, {4}, {5}}, 0.5f, MathFunction::Log, MathErrorKind::Domain},
      {"no groups", {}, 0.5f, MathFunction::Log, MathErrorKind::Domain},
      {"zeros only, nothing added", {{0, 0}, {0, 0}}, 0.0f, MathFunction::Log, MathErrorKind::Domain},
      // The variance sum is -3024.
      {"negative counts", {{-1, 3}, {3, -4}}, 0.0f, MathFunction::Sqrt, MathErrorKind::Domain},
      // A NaN count makes S NaN, and SQRT comes first.
      {"a NaN count", {{kNaN, 1}, {1, 1}}, 0.5f, MathFunction::Sqrt, MathErrorKind::Domain},
      {"a NaN count in one group", {{kNaN, 1}}, 0.5f, MathFunction::Sqrt, MathErrorKind::Domain},
  };
  // Zeros surround each block, and each case is judged by expectMathError against its function and
  // kind.
  for (const DegenerateCase& c : cases) {
    SCOPED_TRACE(c.name);
    GenotypeTable table = makeTable(c.rows);
    expectMathError([&] { analyseStudy(table, c.zeroAdd, testing::workspace()); }, c.function,
                    c.kind);
  }
}

// Zero or negative extents leave no block, even though the table holds counts. Both totals are
// then zero, ORG is NaN, and LOG reports a domain error, as in the no-groups case.
TEST(AnalyseStudy, EmptyBlockOfAnyShapeEndsAtLog) {
  const std::pair<int, int> sizes[] = {{0, 3}, {2, 0}, {-2, 3}, {2, -1}};
  for (const auto& [groups, genotypes] : sizes) {
    SCOPED_TRACE(std::to_string(groups) + " x " + std::to_string(genotypes));
    GenotypeTable table = makeTable({{1, 2, 3}, {4, 5, 6}});
    table.groups = groups;
    table.genotypes = genotypes;
    expectMathError([&] { analyseStudy(table, 0.5f, testing::workspace()); }, MathFunction::Log,
                    MathErrorKind::Domain);
  }
}

// One group past kMaxGroups. TableSizeError comes before the zero correction, so cell (1, 1) keeps
// its 0 instead of becoming 0.5.
TEST(AnalyseStudy, RefusesATableBeyondItsArraysBeforeTouchingIt) {
  GenotypeTable table = makeTable({{0, 1}, {1, 0}});
  table.groups = kMaxGroups + 1;
  EXPECT_THROW(analyseStudy(table, 0.5f, testing::workspace()), TableSizeError);
  EXPECT_SAME_FLOAT(table.count(1, 1), 0.0f);
}

}  // namespace
}  // namespace ploverix::stats::study_test
