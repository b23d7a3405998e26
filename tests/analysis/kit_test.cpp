// The kit beyond the reference data: REML on a generated family of bimodal
// likelihoods against a brute-force maximizer, the degenerate results that
// must be said as such, the counts behind each pool, and the promise that
// only this library's errors leave it, however extreme the input.
#include <cmath>
#include <functional>
#include <span>
#include <stdexcept>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/analysis.h"
#include "reference_csv.h"

namespace ploverix::analysis {
namespace {

// The restricted log-likelihood, written from its definition.
double remlLogLik(const std::vector<double>& y, const std::vector<double>& v, double tau2) {
  double sw = 0, swy = 0, sumLog = 0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    sw += 1 / (v[i] + tau2);
    swy += y[i] / (v[i] + tau2);
    sumLog += std::log(v[i] + tau2);
  }
  const double mu = swy / sw;
  double q = 0;
  for (std::size_t i = 0; i < y.size(); ++i) q += (y[i] - mu) * (y[i] - mu) / (v[i] + tau2);
  const double k = static_cast<double>(y.size());
  return -0.5 * ((k - 1) * std::log(2 * std::numbers::pi) - std::log(k) + sumLog + std::log(sw) + q);
}

struct Brute {
  double tau2 = 0;
  double logLik = 0;
  int localMaxima = 0;
};

// Every point of a fine square-root grid far beyond any stationary point, then
// golden-section search between the neighbours of the best point.
Brute bruteForce(const std::vector<double>& y, const std::vector<double>& v) {
  const auto [lo, hi] = std::minmax_element(y.begin(), y.end());
  const double top = 4 * ((*hi - *lo) * (*hi - *lo) * static_cast<double>(y.size()) +
                          *std::max_element(v.begin(), v.end()));
  const int n = 20000;
  std::vector<double> grid(n + 1), ll(n + 1);
  for (int i = 0; i <= n; ++i) {
    grid[i] = top * std::pow(static_cast<double>(i) / n, 2);
    ll[i] = remlLogLik(y, v, grid[i]);
  }
  Brute b;
  int best = 0;
  for (int i = 0; i <= n; ++i) {
    if (ll[i] > ll[best]) best = i;
    const bool left = i == 0 || ll[i] > ll[i - 1];
    const bool right = i == n || ll[i] >= ll[i + 1];
    if (left && right) ++b.localMaxima;
  }
  double a = grid[std::max(0, best - 1)], c = grid[std::min(n, best + 1)];
  const double g = (std::sqrt(5.0) - 1) / 2;
  for (int it = 0; it < 200; ++it) {
    const double x1 = c - g * (c - a), x2 = a + g * (c - a);
    if (remlLogLik(y, v, x1) >= remlLogLik(y, v, x2)) c = x2;
    else a = x1;
  }
  b.tau2 = (a + c) / 2;
  b.logLik = remlLogLik(y, v, b.tau2);
  if (ll[best] >= b.logLik) {
    b.tau2 = grid[best];
    b.logLik = ll[best];
  }
  return b;
}

// lau1992's first 21 studies (streptokinase after myocardial infarction,
// metadat), ln OR and Woolf variance, read from the validation tables.
void lau1992(std::vector<double>& y, std::vector<double>& v) {
  for (const auto& f : testing::readCsv(std::string(PLOVERIX_VALIDATION_DIR) + "/kit-tables.csv")) {
    if (f.at(0) != "lau1992_21") continue;
    const double a = std::stod(f.at(2)), b = std::stod(f.at(3)), c = std::stod(f.at(4)),
                 d = std::stod(f.at(5));
    y.push_back(std::log(a * d / (b * c)));
    v.push_back(1 / a + 1 / b + 1 / c + 1 / d);
  }
  ASSERT_EQ(y.size(), 21u);
}

// A generated family around lau1992's first 21 studies, whose restricted
// likelihood has a peak at 0 and a higher one inside: each estimate moved by a
// tenth of its SE, each variance scaled by up to about 20%. Many members keep
// two peaks, with either one the higher.
TEST(RemlGlobalMaximum, AGeneratedBimodalFamilyAgreesWithABruteForceMaximum) {
  std::vector<double> y0, v0;
  lau1992(y0, v0);
  std::mt19937_64 rng(20261212);
  std::normal_distribution<double> normal(0, 1);
  int bimodal = 0, interiorWins = 0, boundaryWins = 0;
  for (int set = 0; set < 200; ++set) {
    std::vector<double> y = y0, v = v0;
    if (set > 0)
      for (std::size_t i = 0; i < y.size(); ++i) {
        y[i] += 0.1 * std::sqrt(v[i]) * normal(rng);
        v[i] *= std::exp(0.2 * normal(rng));
      }
    const Brute b = bruteForce(y, v);
    const Tau2Fit f = fitTau2(y, v, Tau2Method::RestrictedMaximumLikelihood);
    const std::string row = "set " + std::to_string(set);
    EXPECT_GE(f.logLikelihood, b.logLik - 1e-11) << row;
    EXPECT_NEAR(f.logLikelihood, remlLogLik(y, v, f.tau2), 1e-9) << row;
    EXPECT_NEAR(f.tau2, b.tau2, 1e-6 * std::max(1.0, b.tau2)) << row;
    if (b.localMaxima >= 2) {
      ++bimodal;
      ASSERT_TRUE(f.otherMaximum.has_value()) << row;
      EXPECT_GE(f.otherMaximum->logLikelihoodGap, 0) << row;
      (f.tau2 > 0 ? interiorWins : boundaryWins) += 1;
    }
  }
  EXPECT_GE(bimodal, 20);
  EXPECT_GE(interiorWins, 5);
  EXPECT_GE(boundaryWins, 5);
}

TEST(RemlGlobalMaximum, Lau1992HasTwoCloseMaxima) {
  std::vector<double> y, v, se;
  lau1992(y, v);
  for (double x : v) se.push_back(std::sqrt(x));
  const MetaResult r = poolStudies(y, se, {Tau2Method::RestrictedMaximumLikelihood, false, 95});
  EXPECT_NEAR(r.tau2, 0.012547970343856501, 1e-10);
  ASSERT_TRUE(r.otherMaximum.has_value());
  EXPECT_EQ(r.otherMaximum->tau2, 0);
  EXPECT_NEAR(r.otherMaximum->logLikelihoodGap, remlLogLik(y, v, r.tau2) - remlLogLik(y, v, 0),
              1e-12);
  EXPECT_TRUE(r.closeMaxima);
  // Inside the cumulative pooling too: its 21st entry is the same pooling.
  std::vector<std::size_t> order(y.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto c = cumulative(y, se, order, {Tau2Method::RestrictedMaximumLikelihood, false, 95});
  EXPECT_EQ(c.back().tau2, r.tau2);
}

// Runs `f` and reports what left it: nothing, one of this library's errors, or
// a foreign exception (a fault: analysis.h promises only its own errors).
std::string outcome(const std::function<void()>& f) {
  try {
    f();
    return "ok";
  } catch (const AnalysisError&) {
    return "own error";
  } catch (const std::exception& e) {
    return std::string("foreign exception: ") + e.what();
  }
}

TEST(ExtremeInputs, GiveOwnErrorsOrDocumentedValuesNeverAForeignException) {
  const double big = 1e200;
  const Table hugeTable{2, 3, {big, big, big, big, big, big}};
  const Table oneAlleleControls{2, 3, {100, 0, 0, 80, 15, 5}};
  const std::vector<double> one = {0.3}, oneSe = {0.2};
  const std::vector<double> same = {0.5, 0.5, 0.5}, sameSe = {0.1, 0.2, 0.3};
  const std::vector<double> far = {1e150, -1e150, 0}, farSe = {1, 1, 1};
  const std::vector<TwoByTwo> hugeCells = {{big, big, big, big}, {big, 2 * big, big, big}};
  struct Case {
    const char* what;
    std::function<void()> run;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"HWE of 1e200 counts", [&] { testHardyWeinberg(big, big, big, false); }, "ok"},
      {"HWE of 1e200 counts, mid-p", [&] { testHardyWeinberg(big, big, big, true); }, "ok"},
      {"HWE of a table of 1e200 counts", [&] { testHardyWeinberg(hugeTable, false); }, "ok"},
      {"HWE of one-allele controls", [&] { testHardyWeinberg(oneAlleleControls, true); }, "ok"},
      {"study of 1e200 counts", [&] { estimateStudy(hugeTable, 0, 95); }, "own error"},
      {"models of 1e200 counts",
       [&] {
         for (GeneticModel m : kEveryModel) modelOddsRatio(hugeTable, m, 95);
       },
       "ok"},
      {"every model, one-allele controls, no zero addition",
       [&] { poolEveryModel(std::vector<Table>{oneAlleleControls}, {}, 0); }, "own error"},
      {"every model, one-allele controls",
       [&] { poolEveryModel(std::vector<Table>{oneAlleleControls, oneAlleleControls}, {}, 0.5); },
       "ok"},
      {"Mantel-Haenszel of 1e200 counts", [&] { mantelHaenszel(hugeCells, {}); }, "ok"},
      {"k = 1, REML and HKSJ",
       [&] { poolStudies(one, oneSe, {Tau2Method::RestrictedMaximumLikelihood, true, 95}); }, "ok"},
      {"k = 1 trim-and-fill", [&] { trimAndFill(one, oneSe, {}); }, "own error"},
      {"identical studies, every estimator and HKSJ",
       [&] {
         for (Tau2Method m : {Tau2Method::DerSimonianLaird, Tau2Method::RestrictedMaximumLikelihood,
                              Tau2Method::PauleMandel})
           poolStudies(same, sameSe, {m, true, 95});
       },
       "ok"},
      {"identical studies, trim-and-fill and Egger",
       [&] {
         trimAndFill(same, sameSe, {});
         eggerTest(same, sameSe);
         beggTest(same, sameSe);
       },
       "ok"},
      {"estimates 1e150 apart",
       [&] {
         for (Tau2Method m : {Tau2Method::DerSimonianLaird, Tau2Method::RestrictedMaximumLikelihood,
                              Tau2Method::PauleMandel})
           poolStudies(far, farSe, {m, true, 95});
       },
       "ok"},
      {"a standard error of 1e-200", [&] { poolStudies(one, std::vector<double>{1e-200}, {}); },
       "own error"},
      {"credibility of z = 1e100", [&] { credibility(1, 1e-100, {}); }, "ok"},
      {"credibility of z = 0", [&] { credibility(0, 1, {}); }, "ok"},
      {"credibility with a prior of 1", [&] { credibility(1, 1, {1.5, 95, {1.0}}); }, "own error"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.run), c.expected) << c.what;
}

TEST(ExtremeInputs, HardyWeinbergOfHugeCountsIsTheChiSquaredTest) {
  // Proportions 1/4, 1/2, 1/4 are in equilibrium whatever n; 1/3 each are not.
  const HardyWeinberg balanced = testHardyWeinberg(1e200, 2e200, 1e200, false);
  EXPECT_NEAR(balanced.chi2, 0, 1e-100);
  EXPECT_TRUE(std::isnan(balanced.pExact));  // beyond 2^53: not whole numbers in a double
  EXPECT_FALSE(balanced.deviates);
  const HardyWeinberg thirds = testHardyWeinberg(1e200, 1e200, 1e200, false);
  EXPECT_NEAR(thirds.chi2 / 1e200, 1.0 / 3, 1e-15);  // n (1/3)^2 / (1 * 1) ... = n / 3
  EXPECT_EQ(thirds.pChi2, 0);
  EXPECT_TRUE(thirds.deviates);
}

TEST(DegenerateResults, AreFlaggedNotPrintedAsFindings) {
  const std::vector<double> same = {0.5413, 0.5413, 0.5413}, se = {0.1, 0.2, 0.3};
  MetaOptions hksj{Tau2Method::DerSimonianLaird, true, 95};
  const MetaResult plain = poolStudies(same, se, hksj);
  EXPECT_TRUE(plain.random.zeroVariance);
  EXPECT_EQ(plain.random.se, 0);
  EXPECT_TRUE(std::isnan(plain.random.p));
  EXPECT_TRUE(std::isnan(plain.random.statistic));
  hksj.hksjAdhoc = true;
  const MetaResult adhoc = poolStudies(same, se, hksj);
  EXPECT_FALSE(adhoc.random.zeroVariance);
  EXPECT_TRUE(adhoc.random.truncated);
  EXPECT_DOUBLE_EQ(adhoc.random.se, poolStudies(same, se, {}).random.se);
  EXPECT_LT(adhoc.random.lower, poolStudies(same, se, {}).random.lower);  // t(2) is wider than z

  const MetaResult single = poolStudies(std::vector<double>{0.2}, std::vector<double>{0.1}, {});
  EXPECT_FALSE(single.heterogeneity.estimable);
  EXPECT_TRUE(poolStudies(same, se, {}).heterogeneity.estimable);
}

TEST(DegenerateResults, AnI2OutsideItsQProfileIntervalIsFlagged) {
  // Precise studies with some spread beside imprecise ones with far more: the
  // DerSimonian-Laird I2 is (Q - df) / Q, while the Q-profile interval belongs
  // to the generalized-Q (Paule-Mandel) estimator, and the two part ways.
  std::vector<double> y, se;
  std::mt19937_64 rng(7);
  std::normal_distribution<double> normal(0, 1);
  for (int i = 0; i < 2000; ++i) {
    se.push_back(i % 2 ? 0.05 : 1.0);
    y.push_back((i % 2 ? 0.3 : 3.0) * normal(rng));
  }
  for (Tau2Method m : {Tau2Method::DerSimonianLaird, Tau2Method::PauleMandel}) {
    const MetaResult r = poolStudies(y, se, {m, false, 95});
    const Heterogeneity& h = r.heterogeneity;
    EXPECT_EQ(h.pointOutsideInterval, h.I2 < h.I2Lower || h.I2 > h.I2Upper) << methodCode(m);
    // DL: I2 near 95.5% against an interval near [99.85%, 99.87%].
    EXPECT_EQ(h.pointOutsideInterval, m == Tau2Method::DerSimonianLaird) << methodCode(m);
  }
}

TEST(PoolCounts, FollowEverySubset) {
  const std::vector<double> y = {0.1, 0.3, -0.2, 0.5}, se = {0.2, 0.3, 0.25, 0.4};
  const std::vector<GroupSizes> sizes = {{100, 120}, {50, 60}, {80, 80}, {30, 45}};
  const MetaResult all = poolStudies(y, se, {}, sizes);
  EXPECT_EQ(all.counts.studies, 4u);
  EXPECT_EQ(all.counts.cases, 260);
  EXPECT_EQ(all.counts.controls, 305);
  EXPECT_EQ(all.counts.subjects, 565);
  const auto loo = leaveOneOut(y, se, {}, sizes);
  EXPECT_EQ(loo[1].counts.cases, 210);
  EXPECT_EQ(loo[1].counts.studies, 3u);
  const std::vector<std::string> groups = {"x", "y", "x", "y"};
  const SubgroupAnalysis s = analyseSubgroups(y, se, groups, {}, sizes);
  EXPECT_EQ(s.fits[1].counts.controls, 105);
  EXPECT_TRUE(std::isnan(poolStudies(y, se, {}).counts.subjects));  // none given
  EXPECT_THROW(poolStudies(y, se, {}, std::span(sizes).first(2)), InvalidArgument);
  EXPECT_EQ(groupSizes(Table{3, 2, {1, 2, 3, 4, 5, 6}}).cases, 18);
}

TEST(GeneticModelsAll, OverdominantAndTheCodominantPair) {
  // Controls AA 50, Aa 40, aa 10; cases 30, 50, 20.
  const Table t{2, 3, {50, 40, 10, 30, 50, 20}};
  const TwoByTwo over = modelTable(t, GeneticModel::Overdominant);
  EXPECT_EQ(over.caseExposed, 50);
  EXPECT_EQ(over.caseUnexposed, 50);
  EXPECT_EQ(over.controlExposed, 40);
  EXPECT_EQ(over.controlUnexposed, 60);
  EXPECT_NEAR(modelOddsRatio(t, GeneticModel::Overdominant, 95).oddsRatio, 50.0 * 60 / (50 * 40),
              1e-15);
  EXPECT_EQ(parseModel("overdominant"), GeneticModel::Overdominant);
  EXPECT_STREQ(modelContrast(GeneticModel::Overdominant), "Aa vs AA+aa");
  EXPECT_TRUE(isCodominant(GeneticModel::Homozygote));
  EXPECT_TRUE(isCodominant(GeneticModel::Heterozygote));
  EXPECT_FALSE(isCodominant(GeneticModel::Overdominant));

  const std::vector<Table> tables = {t, Table{2, 3, {60, 30, 10, 40, 45, 15}},
                                     Table{2, 3, {70, 25, 5, 55, 35, 10}}};
  const std::vector<ModelPool> rows = poolEveryModel(tables, {}, 0);
  ASSERT_EQ(rows.size(), 7u);
  for (std::size_t i = 0; i < std::size(kEveryModel); ++i) {
    ASSERT_TRUE(rows[i].model.has_value());
    EXPECT_EQ(*rows[i].model, kEveryModel[i]);
    ASSERT_TRUE(rows[i].mantelHaenszel.has_value());
    EXPECT_EQ(rows[i].fit.counts.subjects, 600);
    EXPECT_EQ(rows[i].fit.counts.cases, 300);
    EXPECT_EQ(rows[i].randomChosen, chooseRandom(rows[i].fit, {}));
  }
  EXPECT_FALSE(rows.back().model.has_value());
  EXPECT_FALSE(rows.back().mantelHaenszel.has_value());
  // The ORG row pools the model-free estimates.
  EXPECT_NEAR(rows.back().fit.fixed.weights[0] + rows.back().fit.fixed.weights[1] +
                  rows.back().fit.fixed.weights[2],
              100, 1e-12);
  EXPECT_THROW(poolEveryModel(std::vector<Table>{Table{2, 2, {1, 2, 3, 4}}}, {}, 0),
               WrongTableShape);
}

TEST(EffectsChoice, FollowsTheHeterogeneityRule) {
  MetaResult r;
  r.heterogeneity.p = 0.2;
  r.heterogeneity.I2 = 30;
  EXPECT_FALSE(chooseRandom(r, {}));
  r.heterogeneity.p = 0.05;
  EXPECT_TRUE(chooseRandom(r, {}));
  r.heterogeneity.p = 0.2;
  r.heterogeneity.I2 = 60;
  EXPECT_TRUE(chooseRandom(r, {}));
  EXPECT_FALSE(chooseRandom(r, {0.1, 75}));
  r.heterogeneity.estimable = false;
  EXPECT_FALSE(chooseRandom(r, {}));
}

TEST(MantelHaenszelTables, ZerosAreCorrectedOnlyWhereNeeded) {
  const std::vector<TwoByTwo> tables = {
      {10, 20, 5, 25},  // no zero
      {0, 15, 3, 12},   // a zero cell: corrected
      {0, 10, 0, 10},   // nobody exposed: no information, left out
      {4, 0, 0, 6},     // two zero cells, informative: corrected
  };
  const MantelHaenszel m = mantelHaenszel(tables, {});
  EXPECT_EQ(m.k, 4u);
  EXPECT_EQ(m.excluded, (std::vector<bool>{false, false, true, false}));
  EXPECT_EQ(m.corrected, (std::vector<bool>{false, true, false, true}));
  EXPECT_EQ(m.fixed.weights[2], 0);
  EXPECT_EQ(m.counts.studies, 3u);
  EXPECT_EQ(m.counts.cases, 30 + 15 + 4);
  // By hand: R = a d / n and S = b c / n of the three tables used.
  const double r = 10.0 * 25 / 60 + 0.5 * 12.5 / 32 + 4.5 * 6.5 / 12;
  const double s = 20.0 * 5 / 60 + 15.5 * 3.5 / 32 + 0.5 * 0.5 / 12;
  EXPECT_NEAR(m.fixed.estimate, std::log(r / s), 1e-14);

  MantelHaenszelOptions none;
  none.zeroAdd = 0;
  const MantelHaenszel raw = mantelHaenszel(tables, none);
  EXPECT_EQ(raw.corrected, (std::vector<bool>(4, false)));
  EXPECT_NEAR(raw.fixed.estimate, std::log((10.0 * 25 / 60 + 4.0 * 6 / 10) / (20.0 * 5 / 60 + 15.0 * 3 / 30)),
              1e-14);
  EXPECT_THROW(mantelHaenszel(std::vector<TwoByTwo>{{0, 10, 0, 10}}, {}), NoInformation);
  EXPECT_THROW(mantelHaenszel(std::vector<TwoByTwo>{{0, 10, 5, 10}}, none), NoInformation);
  EXPECT_THROW(mantelHaenszel(std::vector<TwoByTwo>{}, {}), TooFewStudies);
  EXPECT_THROW(mantelHaenszel(std::vector<TwoByTwo>{{-1, 10, 5, 10}}, {}), InvalidArgument);
  EXPECT_EQ(twoByTwo(Table{2, 2, {40, 10, 30, 20}}).caseExposed, 20);
}

TEST(TrimAndFill, MirrorsTheMostExtremeStudiesOnTheChosenSide) {
  // Large studies near 0, small ones only to the right: studies missing on the left.
  const std::vector<double> y = {0.0, 0.05, -0.03, 0.4, 0.6, 0.8, 1.0},
                            se = {0.05, 0.06, 0.05, 0.3, 0.35, 0.4, 0.45};
  TrimFillOptions o;
  o.randomEffects = false;
  const TrimFill t = trimAndFill(y, se, o);
  EXPECT_TRUE(t.sideEstimated);
  EXPECT_EQ(t.side, FunnelSide::Left);
  ASSERT_GT(t.k0, 0u);
  ASSERT_EQ(t.filled.size(), t.k0);
  EXPECT_EQ(t.filled.back().mirrorOf, 6u);  // the largest estimate, mirrored last
  for (const FilledStudy& f : t.filled) {
    EXPECT_LT(f.lnOrg, 0.0);
    EXPECT_EQ(f.seLnOrg, se[f.mirrorOf]);
  }
  EXPECT_EQ(t.adjusted.k, y.size() + t.k0);
  EXPECT_LT(t.adjusted.fixed.estimate, poolStudies(y, se, {}).fixed.estimate);
  EXPECT_TRUE(std::isnan(t.pK0));

  o.side = FunnelSide::Right;  // asked for: nothing is missing there
  o.estimator = TrimFillEstimator::R0;
  const TrimFill right = trimAndFill(y, se, o);
  EXPECT_FALSE(right.sideEstimated);
  EXPECT_EQ(right.side, FunnelSide::Right);
  EXPECT_EQ(right.pK0, std::pow(0.5, static_cast<double>(right.k0) + 1));
  EXPECT_THROW(trimAndFill(std::span(y).first(2), std::span(se).first(2), o), NotEnoughStudies);
}

TEST(Credibility, MatchesTheFormulasAndKeepsTinyPValues) {
  // ln OR = ln 1.5, SE 0.1: z = 4.05, p = 5.1e-5.
  const double est = std::log(1.5), se = 0.1;
  const Credibility c = credibility(est, se, {});
  const double z = est / se;
  const double p = std::erfc(z / std::sqrt(2.0));
  const auto upper = [](double x) { return 0.5 * std::erfc(x / std::sqrt(2.0)); };
  const double powerAtP = upper(z - est / se) + upper(z + est / se);
  EXPECT_NEAR(c.log10P, std::log10(p), 1e-12);
  EXPECT_NEAR(c.powerAtP, powerAtP, 1e-14);  // 0.5 + tiny: the OR sits at the estimate
  EXPECT_NEAR(c.power, upper(1.959963984540054 - z) + upper(1.959963984540054 + z), 1e-12);
  ASSERT_EQ(c.rows.size(), 5u);
  for (const PriorCredibility& r : c.rows) {
    const double fprp = p * (1 - r.prior) / (p * (1 - r.prior) + powerAtP * r.prior);
    EXPECT_NEAR(r.fprp / fprp, 1, 1e-10) << r.prior;
    const double w = std::pow(std::log(1.5) / 1.959963984540054, 2), v = se * se;
    const double abf = std::sqrt((v + w) / v) * std::exp(-z * z * w / (2 * (v + w)));
    const double po = (1 - r.prior) / r.prior;
    EXPECT_NEAR(r.bfdp / (abf * po / (abf * po + 1)), 1, 1e-10) << r.prior;
  }
  // z = 60: p = 2.5e-784 and the power at that level 1e-681, both far below
  // the smallest double (the direct formula gives 0 / 0); their ratio is not.
  const Credibility tiny = credibility(6, 0.1, {});
  EXPECT_NEAR(tiny.log10P, -783.60, 0.01);
  // ln P(Z > x) by Mills' ratio, ample at x > 50.
  const auto lnUpper = [](double x) {
    return -x * x / 2 - std::log(x) - 0.5 * std::log(2 * std::numbers::pi) +
           std::log1p(-1 / (x * x) + 3 / std::pow(x, 4) - 15 / std::pow(x, 6));
  };
  const double lnP = std::log(2.0) + lnUpper(60);
  const double lnPower = lnUpper(60 - std::log(1.5) / 0.1);  // the other tail is e^-2000 smaller
  for (std::size_t i = 0; i < tiny.rows.size(); ++i) {
    const double prior = tiny.rows[i].prior;
    const double lnFprp = lnP + std::log1p(-prior) - lnPower - std::log(prior);  // FPRP ~ its odds
    EXPECT_NEAR(tiny.rows[i].log10Fprp * std::numbers::ln10 / lnFprp, 1, 1e-9) << prior;
    EXPECT_GT(tiny.rows[i].fprp, 0);
    if (i > 0) {
      EXPECT_GT(tiny.rows[i].log10Fprp, tiny.rows[i - 1].log10Fprp);  // lower prior
    }
  }
  EXPECT_THROW(credibility(1, 0, {}), InvalidArgument);
  EXPECT_THROW(credibility(1, 1, {1, 95, {0.1}}), InvalidArgument);
  EXPECT_THROW(credibility(1, 1, {1.5, 100, {0.1}}), InvalidArgument);
}

}  // namespace
}  // namespace ploverix::analysis
