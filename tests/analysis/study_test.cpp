// One study: the prefix-sum pair totals against a count of every pair of cells,
// their exactness on large tables, the zero addition, the orientation of the
// estimates and the errors.
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/analysis.h"

namespace ploverix::analysis::study_test {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using UInt128 = unsigned __int128;

// C and D by the definition, four nested loops over every pair of cells, in
// 128-bit integers (whole counts) ...
struct ExactPairs {
  UInt128 concordant = 0;
  UInt128 discordant = 0;
};

ExactPairs countEveryPairOfWholeCounts(const Table& t) {
  ExactPairs p;
  for (int i = 0; i < t.groups; ++i)
    for (int j = i + 1; j < t.groups; ++j)
      for (int k = 0; k < t.genotypes; ++k) {
        const auto a = static_cast<std::uint64_t>(t.count(i, k));
        for (int l = 0; l < k; ++l)
          p.discordant += static_cast<UInt128>(a) * static_cast<std::uint64_t>(t.count(j, l));
        for (int l = k + 1; l < t.genotypes; ++l)
          p.concordant += static_cast<UInt128>(a) * static_cast<std::uint64_t>(t.count(j, l));
      }
  return p;
}

// Counts that are multiples of 2^-fractionBits, counted as whole numbers:
// C and D then come out 2^(2 fractionBits) times too large.
ExactPairs countEveryPair(const Table& t, int fractionBits = 0) {
  Table scaled = t;
  for (double& x : scaled.counts) x = std::ldexp(x, fractionBits);
  return countEveryPairOfWholeCounts(scaled);
}

// ... and in long double (any counts).
struct ApproxPairs {
  long double concordant = 0;
  long double discordant = 0;
};

ApproxPairs sumEveryPair(const Table& t) {
  ApproxPairs p;
  for (int i = 0; i < t.groups; ++i)
    for (int j = i + 1; j < t.groups; ++j)
      for (int k = 0; k < t.genotypes; ++k)
        for (int l = 0; l < t.genotypes; ++l) {
          const long double product = static_cast<long double>(t.count(i, k)) * t.count(j, l);
          if (k < l) p.concordant += product;
          if (k > l) p.discordant += product;
        }
  return p;
}

Table randomTable(std::mt19937_64& rng, int groups, int genotypes, std::uint64_t maxCount,
                  bool fractional) {
  Table t{groups, genotypes, {}};
  std::uniform_int_distribution<std::uint64_t> whole(0, maxCount);
  std::uniform_real_distribution<double> part(0, 1);
  for (int c = 0; c < groups * genotypes; ++c)
    t.counts.push_back(static_cast<double>(whole(rng)) + (fractional ? part(rng) : 0));
  return t;
}

// ---------------------------------------------------------------------------
// Pair totals

struct ShapeCase {
  int groups;
  int genotypes;
  std::uint64_t maxCount;
  int fractionBits = 0;  // counts are multiples of 2^-fractionBits
};

TEST(PairTotals, WholeCountsGiveTheExactTotals) {
  // Up to 200 x 200 tables whose counts (up to 2^37) bring the total close to
  // 2^53: C and D near 2^104, far beyond a double's 53 bits, must still be the
  // correctly rounded exact totals.
  // Binary fractions (halves from a zero addition of 0.5, quarters, ...) are
  // exact as well.
  const ShapeCase cases[] = {
      {2, 3, 1000},           {3, 3, 50},          {1, 5, 100},
      {5, 1, 100},            {7, 4, 0},           {2, 2, 1},
      {13, 29, 1u << 20},     {40, 3, 1ull << 40}, {200, 200, 1ull << 37},
      {2, 3, 2001, 1},        {9, 6, 1u << 30, 2}, {30, 30, 1ull << 33, 20},
  };
  std::mt19937_64 rng(20261212);
  for (const ShapeCase& c : cases) {
    Table t = randomTable(rng, c.groups, c.genotypes, c.maxCount, false);
    for (double& x : t.counts) x = std::ldexp(x, -c.fractionBits);
    const ExactPairs expected = countEveryPair(t, c.fractionBits);
    const PairTotals got = pairTotals(t);
    const std::string row = std::to_string(c.groups) + "x" + std::to_string(c.genotypes) +
                            " up to " + std::to_string(c.maxCount) + " / 2^" +
                            std::to_string(c.fractionBits);
    const int unscale = -2 * c.fractionBits;
    EXPECT_EQ(got.concordant, std::ldexp(static_cast<double>(expected.concordant), unscale)) << row;
    EXPECT_EQ(got.discordant, std::ldexp(static_cast<double>(expected.discordant), unscale)) << row;
    EXPECT_TRUE(got.exact) << row;
  }
}

TEST(PairTotals, OtherCountsAgreeWithTheSumOverEveryPair) {
  struct Case {
    std::string name;
    Table table;
  };
  std::mt19937_64 rng(7);
  const Case cases[] = {
      {"fractional counts", randomTable(rng, 6, 5, 30, true)},
      {"fractional 50 x 70", randomTable(rng, 50, 70, 9, true)},
      {"whole counts whose total exceeds 2^53", randomTable(rng, 20, 20, 1ull << 48, false)},
      {"a count of 2^-21", Table{2, 2, {std::ldexp(1.0, -21), 3, 5, 7}}},
      {"tiny and huge counts", Table{2, 3, {1e-100, 1e100, 0.5, 3, 1e-100, 1e100}}},
  };
  for (const Case& c : cases) {
    const ApproxPairs expected = sumEveryPair(c.table);
    const PairTotals got = pairTotals(c.table);
    EXPECT_NEAR(got.concordant / static_cast<double>(expected.concordant), 1, 1e-15) << c.name;
    EXPECT_NEAR(got.discordant / static_cast<double>(expected.discordant), 1, 1e-15) << c.name;
    EXPECT_FALSE(got.exact) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Study estimates

TEST(EstimateStudy, ASmallTableByHand) {
  // Control (10, 20, 30), cases (15, 25, 35): C = 10 (25 + 35) + 20 * 35 = 1300,
  // D = 20 * 15 + 30 (15 + 25) = 1500.
  const StudyEstimate e = estimateStudy(Table{2, 3, {10, 20, 30, 15, 25, 35}}, 0, 95);
  EXPECT_EQ(e.n, 135);
  EXPECT_EQ(e.concordant, 1300);
  EXPECT_EQ(e.discordant, 1500);
  EXPECT_DOUBLE_EQ(e.gamma, -1.0 / 14);
  EXPECT_DOUBLE_EQ(e.org, 13.0 / 15);
  EXPECT_DOUBLE_EQ(e.lnOrg, std::log(13.0 / 15));
  EXPECT_DOUBLE_EQ(e.seLnOrg, 2 * e.seGamma / (1 - e.gamma * e.gamma));
  EXPECT_DOUBLE_EQ(e.z, e.lnOrg / e.seLnOrg);
  // The 95% limits lie 1.959964 standard errors either side on the log scale.
  EXPECT_NEAR(std::log(e.upper) - e.lnOrg, 1.959963985 * e.seLnOrg, 1e-9);
  EXPECT_NEAR(e.lnOrg - std::log(e.lower), 1.959963985 * e.seLnOrg, 1e-9);
  EXPECT_NEAR(e.p, std::erfc(std::fabs(e.z) / std::sqrt(2.0)), 1e-15);
}

TEST(EstimateStudy, ReversingTheGroupsOrTheGenotypesInvertsOrg) {
  // Either reversal swaps C and D: gamma and ln ORG change sign, their SEs stay.
  std::mt19937_64 rng(99);
  for (const auto& [groups, genotypes, fractional] :
       {std::tuple{2, 3, false}, std::tuple{4, 5, true}, std::tuple{3, 2, false}}) {
    const Table t = randomTable(rng, groups, genotypes, 60, fractional);
    Table byGroups{groups, genotypes, {}};
    Table byGenotypes{groups, genotypes, {}};
    for (int i = 0; i < groups; ++i)
      for (int j = 0; j < genotypes; ++j) {
        byGroups.counts.push_back(t.count(groups - 1 - i, j));
        byGenotypes.counts.push_back(t.count(i, genotypes - 1 - j));
      }
    const StudyEstimate e = estimateStudy(t, 0.5, 95);
    for (const Table& reversed : {byGroups, byGenotypes}) {
      const StudyEstimate r = estimateStudy(reversed, 0.5, 95);
      EXPECT_EQ(r.concordant, e.discordant);
      EXPECT_EQ(r.discordant, e.concordant);
      EXPECT_NEAR(r.gamma, -e.gamma, 1e-15);
      EXPECT_NEAR(r.lnOrg, -e.lnOrg, 1e-14);
      EXPECT_NEAR(r.seGamma / e.seGamma, 1, 1e-13);
      EXPECT_NEAR(r.seLnOrg / e.seLnOrg, 1, 1e-13);
      EXPECT_NEAR(r.lower * e.upper, 1, 1e-12);
    }
  }
}

TEST(EstimateStudy, ZeroAdditionReachesOnlyZeroCells) {
  // Control (5, 0), cases (0, 5) with 0.5: C = 25, D = 0.25, ORG = 100.
  const StudyEstimate e = estimateStudy(Table{2, 2, {5, 0, 0, 5}}, 0.5, 95);
  EXPECT_EQ(e.n, 11);
  EXPECT_EQ(e.concordant, 25);
  EXPECT_EQ(e.discordant, 0.25);
  EXPECT_DOUBLE_EQ(e.org, 100);
  const Table corrected = addToZeroCells(Table{2, 3, {0, 12, 8, 3, 0, 5}}, 0.5);
  EXPECT_EQ(corrected.counts, (std::vector<double>{0.5, 12, 8, 3, 0.5, 5}));
  EXPECT_EQ(addToZeroCells(Table{1, 2, {0, 4}}, 0).counts, (std::vector<double>{0, 4}));
}

TEST(EstimateStudy, LargeTablesKeepGammaNearZero) {
  // 200 x 200 counts 1..9: C and D differ in their fifth digit; a sum that lost
  // digits would give gamma 0 or noise. The exact totals fix the expected gamma.
  Table t{200, 200, {}};
  for (int c = 0; c < 200 * 200; ++c) t.counts.push_back(c % 9 + 1);
  const ExactPairs exact = countEveryPair(t);
  const long double c = static_cast<long double>(exact.concordant);
  const long double d = static_cast<long double>(exact.discordant);
  const StudyEstimate e = estimateStudy(t, 0, 95);
  EXPECT_NEAR(e.gamma, static_cast<double>((c - d) / (c + d)), 1e-17);
  EXPECT_NE(e.gamma, 0);
  EXPECT_DOUBLE_EQ(e.org, static_cast<double>(c / d));
  EXPECT_TRUE(std::isfinite(e.seLnOrg) && e.seLnOrg > 0);
}

TEST(EstimateStudy, GenotypeTablesGiveTheBitsOfEveryOtherShape) {
  // A 2 x 3 table of whole counts under 2^32 in all (a scan's millions of
  // them) takes a shorter road than other tables. A row of zeros between its
  // two rows adds no pair and no term, so the 3 x 3 table, on the general
  // road, must give every estimate to the last bit; so must 2 x 3 tables
  // that cross the 2^32 total, on the general road themselves.
  std::mt19937_64 rng(20261213);
  const std::uint64_t limits[] = {3, 100, 5000, 1u << 20, (1ull << 32) / 6 - 1, (1ull << 32) / 3, 1ull << 34};
  for (const std::uint64_t limit : limits) {
    for (int n = 0; n < 200; ++n) {
      Table t = randomTable(rng, 2, 3, limit, false);
      for (double& x : t.counts) x += 1;  // no table without pairs
      Table padded{3, 3, {t.counts[0], t.counts[1], t.counts[2], 0, 0, 0, t.counts[3], t.counts[4], t.counts[5]}};
      const StudyEstimate e = estimateStudy(t, 0, 95);
      const StudyEstimate p = estimateStudy(padded, 0, 95);
      const std::string row = "limit " + std::to_string(limit) + ", table " + std::to_string(n);
      for (const auto& [got, expected] : {std::pair{e.concordant, p.concordant}, {e.discordant, p.discordant},
                                          {e.gamma, p.gamma}, {e.seGamma, p.seGamma}, {e.org, p.org},
                                          {e.lnOrg, p.lnOrg}, {e.seLnOrg, p.seLnOrg}, {e.p, p.p}}) {
        EXPECT_EQ(got, expected) << row;
      }
      const LogOrg log = estimateLogOrg(t, 0);
      EXPECT_EQ(log.lnOrg, e.lnOrg) << row;
      EXPECT_EQ(log.seLnOrg, e.seLnOrg) << row;
    }
  }
  // A 2 x 3 table of totals near 2^62 (a total just under 2^32), exact to the last count.
  const double big = 715827882;  // (2^32 - 1) / 6, rounded down
  const Table t{2, 3, {big, big, big, big, big, big + 1}};
  const ExactPairs exact = countEveryPair(t);
  const PairTotals got = pairTotals(t);
  EXPECT_EQ(got.concordant, static_cast<double>(exact.concordant));
  EXPECT_EQ(got.discordant, static_cast<double>(exact.discordant));
  EXPECT_TRUE(got.exact);
  EXPECT_EQ(estimateStudy(t, 0, 95).gamma, estimateStudy(Table{3, 3, {big, big, big, 0, 0, 0, big, big, big + 1}}, 0, 95).gamma);
}

TEST(EstimateStudy, TablesWithoutConcordantOrDiscordantPairsAreRejected) {
  struct Case {
    std::string name;
    Table table;
    double zeroAdd;
    double concordant;
    double discordant;
  };
  const Case cases[] = {
      {"no discordant pair", {2, 2, {5, 0, 0, 5}}, 0, 25, 0},
      {"no concordant pair", {2, 2, {0, 5, 5, 0}}, 0, 0, 25},
      {"one group", {1, 3, {4, 5, 6}}, 0.5, 0, 0},
      {"one genotype", {3, 1, {4, 5, 6}}, 0.5, 0, 0},
      {"all counts zero", {2, 3, {0, 0, 0, 0, 0, 0}}, 0, 0, 0},
      {"C below the smallest double", {2, 2, {1e-200, 1e-200, 1, 1e-200}}, 0, 0, 1e-200},
  };
  for (const Case& c : cases) {
    try {
      estimateStudy(c.table, c.zeroAdd, 95);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const ZeroPairTotal& e) {
      EXPECT_EQ(e.concordant, c.concordant) << c.name;
      EXPECT_EQ(e.discordant, c.discordant) << c.name;
    }
  }
}

TEST(EstimateStudy, InvalidTablesAndArgumentsAreRejected) {
  struct Case {
    std::string name;
    Table table;
    InvalidTable::Reason reason;
    std::size_t cell;
  };
  const Case cases[] = {
      {"no groups", {0, 3, {}}, InvalidTable::Reason::NoGroups, 0},
      {"no genotypes", {2, 0, {}}, InvalidTable::Reason::NoGenotypes, 0},
      {"negative groups", {-2, 3, {1, 2, 3}}, InvalidTable::Reason::NoGroups, 0},
      {"too few counts", {2, 3, {1, 2, 3, 4, 5}}, InvalidTable::Reason::SizeMismatch, 0},
      {"too many counts", {2, 2, {1, 2, 3, 4, 5}}, InvalidTable::Reason::SizeMismatch, 0},
      {"negative count", {2, 2, {1, 2, -3, 4}}, InvalidTable::Reason::NegativeCount, 2},
      {"NaN count", {2, 2, {1, kNaN, 3, 4}}, InvalidTable::Reason::NonFiniteCount, 1},
      {"infinite count", {2, 2, {1, 2, 3, kInf}}, InvalidTable::Reason::NonFiniteCount, 3},
      {"totals beyond a double", {2, 2, {1e200, 1, 1, 1e200}}, InvalidTable::Reason::TotalsTooLarge, 0},
  };
  for (const Case& c : cases) {
    // The table's shape and counts are checked by every entry; the size of
    // the totals by the estimate alone.
    const int entries = c.reason == InvalidTable::Reason::TotalsTooLarge ? 1 : 3;
    for (int entry = 0; entry < entries; ++entry) {
      try {
        if (entry == 0) estimateStudy(c.table, 0.5, 95);
        if (entry == 1) pairTotals(c.table);
        if (entry == 2) addToZeroCells(c.table, 0.5);
        ADD_FAILURE() << c.name << ": no error from entry " << entry;
      } catch (const InvalidTable& e) {
        EXPECT_EQ(e.reason, c.reason) << c.name;
        EXPECT_EQ(e.cell, c.cell) << c.name;
      }
    }
  }

  const Table good{2, 2, {1, 2, 3, 4}};
  for (double level : {0.0, 100.0, -5.0, 120.0, kNaN, kInf})
    EXPECT_THROW(estimateStudy(good, 0, level), InvalidArgument) << "level " << level;
  for (double zeroAdd : {-0.5, kNaN, kInf})
    EXPECT_THROW(estimateStudy(good, zeroAdd, 95), InvalidArgument) << "zero add " << zeroAdd;
}

}  // namespace
}  // namespace ploverix::analysis::study_test
