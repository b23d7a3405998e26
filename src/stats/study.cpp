// The whole single-study computation, shared by the keyboard and the study-file
// modes so that identical tables give identical bits.
#include "stats/internal.h"

namespace ploverix::stats {

StudyAnalysis analyseStudy(GenotypeTable& table, float zeroAdd, StudyWorkspace& workspace) {
  correctZeroCounts(table, zeroAdd);
  const PairTotals totals = computePairTotals(table);
  computeCellPairSums(table, workspace.cellSums, workspace.prefixSums);
  const GammaAndOrg gammaAndOrg = computeGammaAndOrg(totals);
  const float varianceSum = computeVarianceSum(table, totals, workspace.cellSums);
  const StandardErrors errors = computeStandardErrors(totals, gammaAndOrg.gamma, varianceSum);
  const StudyResult result = computeOrgLimits(gammaAndOrg.org, errors.seLnOrg);
  return StudyAnalysis{gammaAndOrg.gamma, errors.seGamma, result};
}

}  // namespace ploverix::stats
