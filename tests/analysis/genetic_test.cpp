// The genetic-association checks beyond the metafor comparison: the exact
// Hardy-Weinberg test and Begg's exact p-value against enumerations written
// here, the 2 x 2 tables of the genetic models, and the errors and edge cases.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/analysis.h"

namespace ploverix::analysis {
namespace {

// The exact test by enumeration: every heterozygote count with the observed
// allele counts, its probability from factorials (no recurrence), summed over
// those at most as probable as the observed sample.
struct Enumerated {
  double p = 0;
  double pObserved = 0;
};

Enumerated enumerateHardyWeinberg(long AA, long Aa, long aa) {
  const long n = AA + Aa + aa;
  const long rare = std::min(2 * AA + Aa, 2 * aa + Aa);
  auto logProb = [&](long h) {
    const long hr = (rare - h) / 2, hc = n - h - hr;
    return std::lgamma(n + 1.0L) - std::lgamma(hr + 1.0L) - std::lgamma(h + 1.0L) -
           std::lgamma(hc + 1.0L) + h * std::log(2.0L) + std::lgamma(rare + 1.0L) +
           std::lgamma(2.0L * n - rare + 1) - std::lgamma(2.0L * n + 1);
  };
  Enumerated e;
  const long double observed = std::exp(logProb(Aa));
  long double sum = 0;
  for (long h = rare % 2; h <= rare; h += 2) {
    const long double p = std::exp(logProb(h));
    if (p <= observed * (1 + 1e-7L)) sum += p;
  }
  e.p = static_cast<double>(std::min(1.0L, sum));
  e.pObserved = static_cast<double>(observed);
  return e;
}

TEST(HardyWeinberg, ExactTestAgreesWithEnumeration) {
  struct Case {
    long AA, Aa, aa;
  };
  const Case cases[] = {
      {57, 14, 29},      // too few heterozygotes
      {10, 80, 10},      // too many
      {25, 50, 25},      // in equilibrium
      {29, 14, 57},      // homozygotes swapped: the same test
      {1, 0, 1},         // two individuals, two rare alleles
      {100, 1, 0},       // a single rare allele (odd)
      {0, 5, 0},         // only heterozygotes
      {270, 506, 263},   // CASP8 GFBCS controls
      {4000, 3000, 100}, // large, rare homozygotes missing
      {1149, 2263, 1062},
      {40000, 20000, 2600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.AA) + " " + std::to_string(c.Aa) + " " + std::to_string(c.aa));
    const Enumerated e = enumerateHardyWeinberg(c.AA, c.Aa, c.aa);
    const HardyWeinberg h = testHardyWeinberg(c.AA, c.Aa, c.aa, false);
    EXPECT_NEAR(h.pExact, e.p, 1e-9 * e.p + 1e-300);
    EXPECT_NEAR(h.pMid, e.p - e.pObserved / 2, 1e-9 * e.p + 1e-300);
    EXPECT_EQ(h.deviates, e.p < 0.05);
    const HardyWeinberg mid = testHardyWeinberg(c.AA, c.Aa, c.aa, true);
    EXPECT_EQ(mid.deviates, e.p - e.pObserved / 2 < 0.05);
  }
}

TEST(HardyWeinberg, EdgeCases) {
  // No individual: nothing is defined.
  const HardyWeinberg empty = testHardyWeinberg(0, 0, 0, false);
  EXPECT_TRUE(std::isnan(empty.maf) && std::isnan(empty.pExact) && std::isnan(empty.pChi2));
  EXPECT_FALSE(empty.deviates);
  EXPECT_FALSE(empty.testable);
  // One allele only: no test exists (not a p-value of 1).
  const HardyWeinberg mono = testHardyWeinberg(0, 0, 80, false);
  EXPECT_EQ(mono.maf, 0);
  EXPECT_FALSE(mono.testable);
  EXPECT_TRUE(std::isnan(mono.chi2) && std::isnan(mono.pChi2) && std::isnan(mono.pExact) && std::isnan(mono.pMid));
  EXPECT_FALSE(mono.deviates);
  EXPECT_TRUE(testHardyWeinberg(10, 20, 70, false).testable);
  // Fractional counts: the chi-squared test decides.
  const HardyWeinberg frac = testHardyWeinberg(57.5, 14, 29, false);
  EXPECT_TRUE(std::isnan(frac.pExact));
  EXPECT_LT(frac.pChi2, 0.05);
  EXPECT_TRUE(frac.deviates);
  // The minor allele frequency is below one half whichever homozygote is rarer.
  EXPECT_DOUBLE_EQ(testHardyWeinberg(10, 20, 70, false).maf, 0.2);
  EXPECT_DOUBLE_EQ(testHardyWeinberg(70, 20, 10, false).maf, 0.2);
  EXPECT_THROW(testHardyWeinberg(-1, 2, 3, false), InvalidArgument);
  EXPECT_THROW(testHardyWeinberg(std::nan(""), 2, 3, false), InvalidArgument);
  // The table form reads the control group and needs three genotypes.
  const Table two{2, 3, {25, 50, 25, 57, 14, 29}};
  EXPECT_EQ(testHardyWeinberg(two, false).pExact, testHardyWeinberg(25, 50, 25, false).pExact);
  EXPECT_THROW(testHardyWeinberg(Table{2, 2, {1, 2, 3, 4}}, false), WrongTableShape);
}

TEST(GeneticModels, TwoByTwoTablesAndZeroCells) {
  // Controls AA Aa aa = 50 40 10, cases 30 50 20.
  const Table t{2, 3, {50, 40, 10, 30, 50, 20}};
  struct Case {
    GeneticModel model;
    double caseExp, caseUnexp, ctrlExp, ctrlUnexp;
  };
  const Case cases[] = {
      {GeneticModel::Allelic, 90, 110, 60, 140},
      {GeneticModel::Dominant, 70, 30, 50, 50},
      {GeneticModel::Recessive, 20, 80, 10, 90},
      {GeneticModel::Homozygote, 20, 30, 10, 50},
      {GeneticModel::Heterozygote, 50, 30, 40, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(modelName(c.model));
    const ModelOddsRatio m = modelOddsRatio(t, c.model, 95);
    EXPECT_EQ(m.caseExposed, c.caseExp);
    EXPECT_EQ(m.caseUnexposed, c.caseUnexp);
    EXPECT_EQ(m.controlExposed, c.ctrlExp);
    EXPECT_EQ(m.controlUnexposed, c.ctrlUnexp);
    EXPECT_FALSE(m.corrected);
    EXPECT_DOUBLE_EQ(m.oddsRatio, c.caseExp * c.ctrlUnexp / (c.caseUnexp * c.ctrlExp));
    EXPECT_NEAR(std::exp(m.lnOr), m.oddsRatio, 1e-12 * m.oddsRatio);
    EXPECT_LT(m.lower, m.oddsRatio);
    EXPECT_GT(m.upper, m.oddsRatio);
    EXPECT_EQ(parseModel(modelName(c.model)), c.model);
  }
  EXPECT_FALSE(parseModel("codominant").has_value());

  // No mutant homozygote among the controls: only the 2 x 2 tables that hold
  // that cell get 0.5 in each of their four cells.
  const Table zero{2, 3, {50, 40, 0, 30, 50, 20}};
  EXPECT_TRUE(modelOddsRatio(zero, GeneticModel::Recessive, 95).corrected);
  EXPECT_TRUE(modelOddsRatio(zero, GeneticModel::Homozygote, 95).corrected);
  EXPECT_FALSE(modelOddsRatio(zero, GeneticModel::Heterozygote, 95).corrected);
  EXPECT_FALSE(modelOddsRatio(zero, GeneticModel::Dominant, 95).corrected);
  const ModelOddsRatio hom = modelOddsRatio(zero, GeneticModel::Homozygote, 95);
  EXPECT_EQ(hom.controlExposed, 0.5);
  EXPECT_EQ(hom.caseExposed, 20.5);
  EXPECT_DOUBLE_EQ(hom.oddsRatio, 20.5 * 50.5 / (30.5 * 0.5));

  EXPECT_THROW(modelOddsRatio(Table{3, 3, std::vector<double>(9, 1)}, GeneticModel::Allelic, 95),
               WrongTableShape);
  EXPECT_THROW(modelOddsRatio(Table{2, 4, std::vector<double>(8, 1)}, GeneticModel::Allelic, 95),
               WrongTableShape);
}

// Begg's standardised effects and the variances, as the test defines them.
void standardised(const std::vector<double>& y, const std::vector<double>& s, std::vector<double>& star,
                  std::vector<double>& v) {
  const std::size_t k = y.size();
  double sumW = 0, sumWY = 0;
  for (std::size_t i = 0; i < k; ++i) {
    sumW += 1 / (s[i] * s[i]);
    sumWY += y[i] / (s[i] * s[i]);
  }
  star.assign(k, 0);
  v.assign(k, 0);
  for (std::size_t i = 0; i < k; ++i) {
    v[i] = s[i] * s[i];
    star[i] = (y[i] - sumWY / sumW) / std::sqrt(v[i] - 1 / sumW);
  }
}

// Begg's exact p-value against the permutation distribution enumerated here:
// the share of the k! orderings of the variances whose |S| reaches the
// observed one.
TEST(BeggTest, ExactPValueAgreesWithPermutations) {
  std::mt19937_64 rng(13);
  std::normal_distribution<double> effect(0, 0.3);
  std::uniform_real_distribution<double> se(0.05, 0.6);
  for (std::size_t k = 3; k <= 8; ++k)
    for (int trial = 0; trial < 3; ++trial) {
      SCOPED_TRACE("k = " + std::to_string(k) + ", trial " + std::to_string(trial));
      std::vector<double> y(k), s(k);
      for (std::size_t i = 0; i < k; ++i) {
        s[i] = se(rng);
        y[i] = effect(rng) + 0.8 * s[i] * trial;  // asymmetry grows with the trial
      }
      const BeggTest b = beggTest(y, s);
      ASSERT_TRUE(b.exact);
      std::vector<double> star, v;
      standardised(y, s, star, v);
      auto score = [&](const std::vector<double>& var) {
        long sc = 0;
        for (std::size_t i = 0; i < k; ++i)
          for (std::size_t j = i + 1; j < k; ++j)
            sc += ((star[i] > star[j]) - (star[i] < star[j])) * ((var[i] > var[j]) - (var[i] < var[j]));
        return sc;
      };
      const long observed = score(v);
      EXPECT_EQ(b.score, observed);
      std::vector<double> perm = v;
      std::sort(perm.begin(), perm.end());
      long extreme = 0, total = 0;
      do {
        ++total;
        if (std::labs(score(perm)) >= std::labs(observed)) ++extreme;
      } while (std::next_permutation(perm.begin(), perm.end()));
      EXPECT_NEAR(b.p, static_cast<double>(extreme) / static_cast<double>(total), 1e-12);
      EXPECT_DOUBLE_EQ(b.tau, static_cast<double>(observed) / (k * (k - 1) / 2.0));
    }
}

// Begg's score, tau and p against the loop over every pair, on sets drawn
// from a few values so that the standardised effects, the variances, and
// both at once are tied; sizes on both sides of the exact test's limit.
TEST(BeggTest, MergeCountingAgreesWithEveryPair) {
  std::mt19937_64 rng(38);
  const double effects[] = {-0.4, -0.1, 0.0, 0.2, 0.7};
  const double errors[] = {0.05, 0.1, 0.25, 0.5};
  for (const std::size_t k : {3u, 4u, 7u, 20u, 49u, 50u, 51u, 200u, 1000u}) {
    for (int trial = 0; trial < 4; ++trial) {
      SCOPED_TRACE("k = " + std::to_string(k) + ", trial " + std::to_string(trial));
      // Trial 0 draws untied values; the others pick among 5 effects and
      // 1 to 4 standard errors.
      std::uniform_int_distribution<int> pick(0, 4), pickSe(0, trial);
      std::uniform_real_distribution<double> any(-1, 1);
      std::vector<double> y(k), s(k);
      for (std::size_t i = 0; i < k; ++i) {
        y[i] = trial == 0 ? any(rng) : effects[pick(rng)];
        s[i] = trial == 0 ? 0.05 + std::abs(any(rng)) : errors[pickSe(rng)];
      }
      std::vector<double> star, v;
      standardised(y, s, star, v);
      long score = 0, tiedX = 0, tiedY = 0;
      for (std::size_t i = 0; i < k; ++i)
        for (std::size_t j = i + 1; j < k; ++j) {
          tiedX += star[i] == star[j];
          tiedY += v[i] == v[j];
          score += ((star[i] > star[j]) - (star[i] < star[j])) * ((v[i] > v[j]) - (v[i] < v[j]));
        }
      const double pairs = static_cast<double>(k) * (static_cast<double>(k) - 1) / 2;
      const BeggTest b = beggTest(y, s);
      EXPECT_EQ(b.score, static_cast<double>(score));
      EXPECT_EQ(b.ties, tiedX > 0 || tiedY > 0);
      const double tau = static_cast<double>(score) / std::sqrt((pairs - tiedX) * (pairs - tiedY));
      if (std::isfinite(tau)) {
        EXPECT_EQ(b.tau, tau);  // the same bits
        EXPECT_GE(b.p, 0);
        EXPECT_LE(b.p, 1);
      } else {
        EXPECT_TRUE(std::isnan(b.tau) && std::isnan(b.p));
      }
    }
  }
}

TEST(BiasTests, TiesAndDegenerateInputs) {
  // Equal standard errors tie every variance: tau-b is undefined.
  const std::vector<double> y = {0.1, 0.3, -0.2, 0.5}, same = {0.2, 0.2, 0.2, 0.2};
  const BeggTest tied = beggTest(y, same);
  EXPECT_TRUE(tied.ties);
  EXPECT_TRUE(std::isnan(tied.tau) && std::isnan(tied.p));
  // ...and Egger's regression has no spread in the precision.
  const EggerTest flat = eggerTest(y, same);
  EXPECT_TRUE(std::isnan(flat.intercept) && std::isnan(flat.p));
  EXPECT_EQ(flat.df, 2);
  // Some ties: the normal approximation with the tie-corrected variance.
  const BeggTest some = beggTest(std::vector<double>{0.1, 0.3, -0.2, 0.5, 0.0},
                                 std::vector<double>{0.2, 0.2, 0.3, 0.4, 0.1});
  EXPECT_TRUE(some.ties);
  EXPECT_FALSE(some.exact);
  EXPECT_GT(some.p, 0);
  EXPECT_LE(some.p, 1);

  const std::vector<double> two = {0.1, 0.2};
  EXPECT_THROW(eggerTest(two, two), NotEnoughStudies);
  EXPECT_THROW(beggTest(two, two), NotEnoughStudies);
  EXPECT_THROW(eggerTest(std::vector<double>{0.1, 0.2, 0.3}, std::vector<double>{0.1, 0, 0.1}),
               NotPoolable);
}

TEST(Sensitivity, SubsetsOrdersAndErrors) {
  const std::vector<double> y = {0.1, -0.2, 0.05, 0.3}, se = {0.1, 0.14, 0.12, 0.17};
  const MetaOptions options;
  // Leaving study 1 out pools exactly studies 0, 2 and 3.
  const auto loo = leaveOneOut(y, se, options);
  ASSERT_EQ(loo.size(), 4u);
  const MetaResult direct = poolStudies(std::vector<double>{0.1, 0.05, 0.3},
                                        std::vector<double>{0.1, 0.12, 0.17}, options);
  EXPECT_EQ(loo[1].random.estimate, direct.random.estimate);
  EXPECT_EQ(loo[1].k, 3u);

  // Equal keys keep the file order; the last cumulative step pools everything.
  const std::vector<double> years = {2005, 2001, 2005, 1999};
  const auto order = orderBy(years);
  EXPECT_EQ(order, (std::vector<std::size_t>{3, 1, 0, 2}));
  const auto cum = cumulative(y, se, order, options);
  EXPECT_EQ(cum[0].random.estimate, 0.3);
  EXPECT_NEAR(cum[3].random.estimate, poolStudies(y, se, options).random.estimate, 1e-15);

  // A single study under HKSJ keeps its normal interval.
  const auto hk = cumulative(y, se, order, MetaOptions{Tau2Method::DerSimonianLaird, true, 95});
  EXPECT_NEAR(hk[0].random.upper, 0.3 + 1.959963984540054 * 0.17, 1e-12);

  // Subgroups in order of first appearance; one subgroup has nothing to compare.
  const std::vector<std::string> names = {"b", "a", "b", "a"};
  const SubgroupAnalysis s = analyseSubgroups(y, se, names, options);
  EXPECT_EQ(s.names, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(s.members[1], (std::vector<std::size_t>{1, 3}));
  EXPECT_EQ(s.random.df, 1);
  const std::vector<std::string> one(4, "all");
  const SubgroupAnalysis single = analyseSubgroups(y, se, one, options);
  EXPECT_EQ(single.random.df, 0);
  EXPECT_TRUE(std::isnan(single.random.p));

  EXPECT_THROW(leaveOneOut(std::vector<double>{0.1}, std::vector<double>{0.1}, options),
               NotEnoughStudies);
  const std::vector<std::size_t> notPermutation = {0, 1, 1, 3};
  EXPECT_THROW(cumulative(y, se, notPermutation, options), InvalidArgument);
  // Rows alone are the entries of the whole; rows beyond the studies are
  // refused, and so is a study that cannot be pooled, by its place in the file.
  const SensitivityPools pools(y, se, options, {}, order);
  EXPECT_EQ(pools.leaveOneOut(1).random.estimate, loo[1].random.estimate);
  EXPECT_EQ(pools.cumulative(2).random.estimate, cum[2].random.estimate);
  EXPECT_THROW(pools.leaveOneOut(4), InvalidArgument);
  EXPECT_THROW(pools.cumulative(4), InvalidArgument);
  EXPECT_THROW(SensitivityPools(y, se, options, {}, notPermutation), InvalidArgument);
  try {
    SensitivityPools(y, std::vector<double>{0.1, 0.14, 0, 0.17}, options);
    ADD_FAILURE() << "a zero standard error was pooled";
  } catch (const NotPoolable& error) {
    EXPECT_EQ(error.studyIndex, 2u);
  }
  EXPECT_THROW(orderBy(std::vector<double>{1, std::nan("")}), InvalidArgument);
  EXPECT_THROW(analyseSubgroups(y, se, std::vector<std::string>{"a"}, options), InvalidArgument);
}

}  // namespace
}  // namespace ploverix::analysis
