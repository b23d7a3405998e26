// The straightforward loops, kept as the reference that the product's kernels
// are compared with. Deliberately slow: G^2 K^2 passes each.
#include "reference.h"

namespace ploverix::stats::reference {

// Visits every ordered pair of groups and every ordered pair of genotypes, in ascending i, j, k, l
// order, but only pairs with i < j contribute. A later group at a higher genotype adds to C, one
// at a lower genotype adds to D, and equal genotypes add to neither. Zero or negative extents skip
// the loops and return +0 for both totals.
PairTotals computePairTotals(const GenotypeTable& table) {
  const int groups = table.groups;
  const int genotypes = table.genotypes;
  float c = 0.0f;
  float d = 0.0f;
  for (int i = 1; i <= groups; ++i) {
    for (int j = 1; j <= groups; ++j) {
      for (int k = 1; k <= genotypes; ++k) {
        for (int l = 1; l <= genotypes; ++l) {
          if (i < j && k < l) {
            // The product and the running total are added in double and rounded to float once per
            // update. C is therefore a float after every step, and the loop order fixes the result
            // bits.
            c = static_cast<float>(static_cast<double>(table.count(i, k)) *
                                       static_cast<double>(table.count(j, l)) +
                                   static_cast<double>(c));
          }
          if (i < j && k > l) {
            d = static_cast<float>(static_cast<double>(table.count(i, k)) *
                                       static_cast<double>(table.count(j, l)) +
                                   static_cast<double>(d));
          }
        }
      }
    }
  }
  return PairTotals{c, d};
}

// For each cell, sums the counts of the other cells by quadrant, in ascending k then l order,
// rounding to float after each addition. Every test is strict, so cells that share the group or
// the genotype fall in no quadrant.
void computeCellPairSums(const GenotypeTable& table, CellPairSums& sums) {
  const int groups = table.groups;
  const int genotypes = table.genotypes;
  for (int i = 1; i <= groups; ++i) {
    for (int j = 1; j <= genotypes; ++j) {
      // These are reset first because the loops below only add; cells outside the block are left
      // as they were.
      sums.earlierLower[i - 1][j - 1] = 0.0f;
      sums.earlierHigher[i - 1][j - 1] = 0.0f;
      sums.laterLower[i - 1][j - 1] = 0.0f;
      sums.laterHigher[i - 1][j - 1] = 0.0f;
    }
  }
  for (int i = 1; i <= groups; ++i) {
    for (int j = 1; j <= genotypes; ++j) {
      for (int k = 1; k <= groups; ++k) {
        for (int l = 1; l <= genotypes; ++l) {
          const double n = static_cast<double>(table.count(k, l));
          float& el = sums.earlierLower[i - 1][j - 1];
          float& eh = sums.earlierHigher[i - 1][j - 1];
          float& ll = sums.laterLower[i - 1][j - 1];
          float& lh = sums.laterHigher[i - 1][j - 1];
          if (k < i && l < j) el = static_cast<float>(static_cast<double>(el) + n);
          if (k < i && l > j) eh = static_cast<float>(static_cast<double>(eh) + n);
          if (k > i && l < j) ll = static_cast<float>(static_cast<double>(ll) + n);
          if (k > i && l > j) lh = static_cast<float>(static_cast<double>(lh) + n);
        }
      }
    }
  }
}

// Corrects the zeros in the caller's table before anything else, so both walkers see the corrected
// counts. The quadrant sums land in workspace.cellSums, and a math error thrown by any later step
// ends the call.
StudyAnalysis analyseStudy(GenotypeTable& table, float zeroAdd, StudyWorkspace& workspace) {
  correctZeroCounts(table, zeroAdd);
  const PairTotals totals = reference::computePairTotals(table);
  CellPairSums& sums = workspace.cellSums;
  reference::computeCellPairSums(table, sums);
  const GammaAndOrg gammaAndOrg = computeGammaAndOrg(totals);
  const float varianceSum = computeVarianceSum(table, totals, sums);
  const StandardErrors errors = computeStandardErrors(totals, gammaAndOrg.gamma, varianceSum);
  const StudyResult result = computeOrgLimits(gammaAndOrg.org, errors.seLnOrg);
  return StudyAnalysis{gammaAndOrg.gamma, errors.seGamma, result};
}

}  // namespace ploverix::stats::reference
