// One study: pair totals by prefix sums, gamma, ORG and their standard errors.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <boost/math/distributions/normal.hpp>

#include "analysis/analysis.h"
#include "analysis/internal.h"

namespace ploverix::analysis {
namespace {

using Int128 = __int128;
using UInt128 = unsigned __int128;

// Whole-number counts whose total is at most 2^53: every partial sum of counts
// fits a uint64 exactly and every product of two partial sums (at most 2^106)
// and every sum of such products (C, D <= N^2 / 2 <= 2^105) fits 128 bits.
constexpr double kExactTotalLimit = 9007199254740992.0;  // 2^53

// Below 2^40 for the total N, t = D c - C d is exact in signed 128 bits:
// C, D <= N^2 / 2 < 2^79 and c, d <= N < 2^40 give products below 2^119.
constexpr std::uint64_t kExactVarianceLimit = std::uint64_t{1} << 40;

// For every cell, the sums of the counts in the later groups with a lower and
// with a higher genotype, and the totals C = sum n * laterHigher and
// D = sum n * laterLower. One bottom-up sweep over the rows keeps `below`, the
// column sums of the rows after the current one; each row's sums are running
// sums of `below` from the left (lower) and from the right (higher), so every
// quantity is a sum of non-negative terms and no subtraction can cancel.
template <class Count, class Wide>
struct Sweep {
  std::vector<Count> laterLower;
  std::vector<Count> laterHigher;
  Wide concordant = 0;
  Wide discordant = 0;
};

template <class Count, class Wide>
Sweep<Count, Wide> sweepLater(const std::vector<Count>& n, int groups, int genotypes) {
  const std::size_t K = static_cast<std::size_t>(genotypes);
  Sweep<Count, Wide> s;
  s.laterLower.assign(n.size(), Count{0});
  s.laterHigher.assign(n.size(), Count{0});
  std::vector<Count> below(K, Count{0});
  for (int i = groups - 1; i >= 0; --i) {
    const std::size_t row = static_cast<std::size_t>(i) * K;
    Count lower = 0;
    for (std::size_t j = 0; j < K; ++j) {
      s.laterLower[row + j] = lower;
      lower += below[j];
    }
    Count higher = 0;
    for (std::size_t j = K; j-- > 0;) {
      s.laterHigher[row + j] = higher;
      higher += below[j];
    }
    for (std::size_t j = 0; j < K; ++j) {
      s.concordant += static_cast<Wide>(n[row + j]) * static_cast<Wide>(s.laterHigher[row + j]);
      s.discordant += static_cast<Wide>(n[row + j]) * static_cast<Wide>(s.laterLower[row + j]);
      below[j] += n[row + j];
    }
  }
  return s;
}

// Sum over the cells of n * (D c - C d)^2, where c and d are the cell's
// concordant and discordant sums (earlierLower + laterHigher and
// earlierHigher + laterLower). A top-down sweep keeps `above`, the column sums
// of the rows before the current one. `Exact` computes D c - C d in 128-bit
// integers (whole counts, N < 2^40); otherwise in long double.
template <class Count, class Wide, bool Exact>
long double varianceSum(const std::vector<Count>& n, int groups, int genotypes,
                        const Sweep<Count, Wide>& later) {
  const std::size_t K = static_cast<std::size_t>(genotypes);
  std::vector<Count> above(K, Count{0});
  std::vector<Count> earlierHigher(K, Count{0});
  long double sum = 0;
  for (int i = 0; i < groups; ++i) {
    const std::size_t row = static_cast<std::size_t>(i) * K;
    Count higher = 0;
    for (std::size_t j = K; j-- > 0;) {
      earlierHigher[j] = higher;
      higher += above[j];
    }
    Count earlierLower = 0;
    for (std::size_t j = 0; j < K; ++j) {
      const Count c = earlierLower + later.laterHigher[row + j];
      const Count d = earlierHigher[j] + later.laterLower[row + j];
      long double t;
      if constexpr (Exact) {
        t = static_cast<long double>(static_cast<Int128>(later.discordant) * static_cast<Int128>(c) -
                                     static_cast<Int128>(later.concordant) * static_cast<Int128>(d));
      } else {
        t = static_cast<long double>(later.discordant) * static_cast<long double>(c) -
            static_cast<long double>(later.concordant) * static_cast<long double>(d);
      }
      sum += static_cast<long double>(n[row + j]) * t * t;
      earlierLower += above[j];
    }
    for (std::size_t j = 0; j < K; ++j) above[j] += n[row + j];
  }
  return sum;
}

// C, D, C - D and the variance sum at the best precision the counts allow.
struct Totals {
  long double concordant = 0;
  long double discordant = 0;
  long double difference = 0;  // C - D, exact for whole counts
  long double varianceSum = 0;
  // C and D rounded once to double (a detour through long double would round
  // twice and could miss the nearest double).
  double concordantDouble = 0;
  double discordantDouble = 0;
  bool exact = false;
};

// Whole counts with a total of at most 2^53, converted; nothing otherwise.
std::optional<std::vector<std::uint64_t>> wholeCounts(const Table& table) {
  std::vector<std::uint64_t> whole;
  whole.reserve(table.counts.size());
  double total = 0;  // exact while it stays below 2^53: a sum of whole numbers
  for (double x : table.counts) {
    if (x != std::floor(x)) return std::nullopt;
    total += x;
    if (total > kExactTotalLimit) return std::nullopt;
    whole.push_back(static_cast<std::uint64_t>(x));
  }
  return whole;
}

Totals computeTotals(const Table& table, bool withVariance) {
  Totals out;
  if (const auto counts = wholeCounts(table)) {
    const std::vector<std::uint64_t>& whole = *counts;
    auto later = sweepLater<std::uint64_t, UInt128>(whole, table.groups, table.genotypes);
    out.exact = true;
    // The conversions of 128-bit integers round to nearest.
    out.concordantDouble = static_cast<double>(later.concordant);
    out.discordantDouble = static_cast<double>(later.discordant);
    out.concordant = static_cast<long double>(later.concordant);
    out.discordant = static_cast<long double>(later.discordant);
    out.difference = static_cast<long double>(static_cast<Int128>(later.concordant) -
                                              static_cast<Int128>(later.discordant));
    if (withVariance) {
      std::uint64_t total = 0;
      for (std::uint64_t x : whole) total += x;
      out.varianceSum =
          total < kExactVarianceLimit
              ? varianceSum<std::uint64_t, UInt128, true>(whole, table.groups, table.genotypes, later)
              : varianceSum<std::uint64_t, UInt128, false>(whole, table.groups, table.genotypes,
                                                          later);
    }
    return out;
  }
  std::vector<long double> n(table.counts.begin(), table.counts.end());
  auto later = sweepLater<long double, long double>(n, table.groups, table.genotypes);
  out.concordant = later.concordant;
  out.discordant = later.discordant;
  out.difference = later.concordant - later.discordant;
  out.concordantDouble = static_cast<double>(later.concordant);
  out.discordantDouble = static_cast<double>(later.discordant);
  if (withVariance)
    out.varianceSum =
        varianceSum<long double, long double, false>(n, table.groups, table.genotypes, later);
  return out;
}

}  // namespace

void validateTable(const Table& table) {
  if (table.groups < 1) throw InvalidTable(InvalidTable::Reason::NoGroups, 0);
  if (table.genotypes < 1) throw InvalidTable(InvalidTable::Reason::NoGenotypes, 0);
  const std::size_t cells =
      static_cast<std::size_t>(table.groups) * static_cast<std::size_t>(table.genotypes);
  if (table.counts.size() != cells) throw InvalidTable(InvalidTable::Reason::SizeMismatch, 0);
  for (std::size_t c = 0; c < cells; ++c) {
    const double x = table.counts[c];
    if (!std::isfinite(x)) throw InvalidTable(InvalidTable::Reason::NonFiniteCount, c);
    if (x < 0) throw InvalidTable(InvalidTable::Reason::NegativeCount, c);
  }
}

Table addToZeroCells(const Table& table, double zeroAdd) {
  validateTable(table);
  if (!(std::isfinite(zeroAdd) && zeroAdd >= 0))
    throw InvalidArgument("the number added to zero counts must be finite and not negative");
  Table out = table;
  for (double& x : out.counts)
    if (x == 0) x = zeroAdd;
  return out;
}

PairTotals pairTotals(const Table& table) {
  validateTable(table);
  const Totals t = computeTotals(table, false);
  return {t.concordantDouble, t.discordantDouble, t.exact};
}

StudyEstimate estimateStudy(const Table& table, double zeroAdd, double level) {
  internal::checkLevel(level);
  const Table corrected = addToZeroCells(table, zeroAdd);
  const Totals t = computeTotals(corrected, true);

  StudyEstimate e;
  for (double x : corrected.counts) e.n += x;
  e.concordant = t.concordantDouble;
  e.discordant = t.discordantDouble;
  if (t.concordant == 0 || t.discordant == 0) throw ZeroPairTotal(e.concordant, e.discordant);

  const long double C = t.concordant;
  const long double D = t.discordant;
  const long double sum = C + D;
  // With gamma = (C - D) / (C + D), 1 - gamma^2 = 4 C D / (C + D)^2, so the
  // ASE of gamma, 4 sqrt(sum n (2D c - 2C d)^2) / (2C + 2D)^2, is
  // 2 sqrt(S) / (C + D)^2 with S = sum n (D c - C d)^2, and the delta-method SE
  // of ln ORG, 2 seGamma / (1 - gamma^2), is sqrt(S) / (C D): no cancellation.
  const long double root = std::sqrt(t.varianceSum);
  e.gamma = static_cast<double>(t.difference / sum);
  e.seGamma = static_cast<double>(2 * root / (sum * sum));
  e.org = static_cast<double>(C / D);
  e.lnOrg = static_cast<double>(std::log(C) - std::log(D));
  e.seLnOrg = static_cast<double>(root / (C * D));

  const boost::math::normal normal;
  const double alpha = 1 - level / 100;
  const double crit = boost::math::quantile(boost::math::complement(normal, alpha / 2));
  e.lower = std::exp(e.lnOrg - crit * e.seLnOrg);
  e.upper = std::exp(e.lnOrg + crit * e.seLnOrg);
  e.z = e.lnOrg / e.seLnOrg;
  e.p = std::isfinite(e.z) ? 2 * boost::math::cdf(boost::math::complement(normal, std::fabs(e.z)))
                           : (std::isnan(e.z) ? std::numeric_limits<double>::quiet_NaN() : 0.0);
  return e;
}

}  // namespace ploverix::analysis
