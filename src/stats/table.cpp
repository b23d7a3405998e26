// The zero-count correction and the variance sum of gamma (the pair totals
// and the quadrant sums have files of their own: totals.cpp, quadrants.cpp).
//
// Every update below is one formula: its operands are the stored floats,
// promoted to double, and only its result is rounded to float. The loops run
// in their fixed order so that the float totals round at the same points on
// every run and in both modes.
#include "rounding/rounding.h"
#include "stats/internal.h"

namespace ploverix::stats {

using internal::requireBlockFits;
using rounding::d;
using rounding::stored;

TableSizeError::TableSizeError(std::int32_t groups, std::int32_t genotypes)
    : groups(groups), genotypes(genotypes) {}

const char* TableSizeError::what() const noexcept {
  return "genotype table larger than 200 groups or 200 genotypes";
}

void correctZeroCounts(GenotypeTable& table, float zeroAdd) {
  requireBlockFits(table);
  const int groups = table.groups;
  const int genotypes = table.genotypes;
  for (int i = 1; i <= groups; ++i) {
    for (int j = 1; j <= genotypes; ++j) {
      // Compares equal for +0 and -0 alike; NaN and negative counts stay.
      if (table.count(i, j) == 0.0f) {
        table.count(i, j) = stored(d(zeroAdd) + d(table.count(i, j)));
      }
    }
  }
}

float computeVarianceSum(const GenotypeTable& table, const PairTotals& totals,
                         const CellPairSums& sums) {
  requireBlockFits(table);
  const int groups = table.groups;
  const int genotypes = table.genotypes;
  const double concordant = d(totals.concordant);
  const double discordant = d(totals.discordant);
  float s = 0.0f;
  for (int i = 1; i <= groups; ++i) {
    for (int j = 1; j <= genotypes; ++j) {
      // One formula per cell: the cell's discordant and concordant sums and t
      // stay in double; only the new S is rounded to float.
      const double cellDiscordant =
          d(sums.earlierHigher[i - 1][j - 1]) + d(sums.laterLower[i - 1][j - 1]);
      const double cellConcordant =
          d(sums.earlierLower[i - 1][j - 1]) + d(sums.laterHigher[i - 1][j - 1]);
      const double t = (discordant * 2.0) * cellConcordant - (concordant * 2.0) * cellDiscordant;
      s = stored(t * t * d(table.count(i, j)) + d(s));
    }
  }
  return s;
}

}  // namespace ploverix::stats
