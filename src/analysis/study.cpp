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

// The counts as the statistics see them: a zero count reads as zeroAdd. The
// table itself is never copied (a 200 x 200 table is 320 kB).
struct Corrected {
  const std::vector<double>& counts;
  double zeroAdd;
  double operator()(std::size_t cell) const {
    const double x = counts[cell];
    return x == 0 ? zeroAdd : x;
  }
};

// True when every corrected count is a whole number and their total is at most 2^53.
bool wholeAndSmall(const Corrected& n) {
  double total = 0;  // exact while it stays at most 2^53: a sum of whole numbers
  for (std::size_t c = 0; c < n.counts.size(); ++c) {
    const double x = n(c);
    // x <= 2^53 here (else the total would exceed it), so the conversion is
    // defined, and it is exact exactly when x is whole.
    if (x > kExactTotalLimit || x != static_cast<double>(static_cast<std::int64_t>(x))) return false;
    total += x;
    if (total > kExactTotalLimit) return false;
  }
  return true;
}

// C = sum over cells of n * laterHigher and D = sum of n * laterLower, where
// laterHigher (laterLower) is the sum of the counts in later groups with a
// higher (lower) genotype. One bottom-up sweep over the rows keeps `below`, the
// column sums of the rows after the current one; a row's laterLower and
// laterHigher are running sums of `below` from the left and from the right.
// Every quantity is a sum of non-negative terms: no subtraction can cancel.
// Count = uint64 and Wide = 128 bits are exact under wholeAndSmall.
template <class Count, class Wide>
struct Pairs {
  Wide concordant = 0;
  Wide discordant = 0;
};

template <class Count, class Wide>
Pairs<Count, Wide> countPairs(const Corrected& n, int groups, int genotypes) {
  const std::size_t K = static_cast<std::size_t>(genotypes);
  Pairs<Count, Wide> out;
  std::vector<Count> below(K, Count{0});
  std::vector<Count> cells(K, Count{0});
  for (std::size_t i = static_cast<std::size_t>(groups); i-- > 0;) {
    const std::size_t row = i * K;
    for (std::size_t j = 0; j < K; ++j) cells[j] = static_cast<Count>(n(row + j));
    Count lower = 0;
    for (std::size_t j = 0; j < K; ++j) {
      out.discordant += static_cast<Wide>(cells[j]) * static_cast<Wide>(lower);
      lower += below[j];
    }
    Count higher = 0;
    for (std::size_t j = K; j-- > 0;) {
      out.concordant += static_cast<Wide>(cells[j]) * static_cast<Wide>(higher);
      higher += below[j];
    }
    for (std::size_t j = 0; j < K; ++j) below[j] += cells[j];
  }
  return out;
}

// S = sum over the cells of n * t^2 with t = D c - C d, where c and d are the
// cell's concordant and discordant sums (earlierLower + laterHigher and
// earlierHigher + laterLower). A top-down sweep keeps `above`, the column sums
// of the rows before the current one; the rows after it are the column totals
// less `above` and the row itself (exact for whole counts in int64; for other
// counts an absolute error of a few units of 2^-53 of the total count).
// D c and C d nearly cancel when gamma is near 0, so t is formed as
// D (c - d) + (D - C) d from the exact c - d and D - C: each term then carries
// a relative error of 2^-52 and the sum cancels only in cells whose t is small
// beside the others, which add little to S.
template <class Count>
long double varianceSum(const Corrected& n, int groups, int genotypes, double D,
                        double dMinusC) {
  const std::size_t K = static_cast<std::size_t>(genotypes);
  const std::size_t G = static_cast<std::size_t>(groups);
  std::vector<Count> total(K, Count{0});
  for (std::size_t i = 0; i < G; ++i)
    for (std::size_t j = 0; j < K; ++j) total[j] += static_cast<Count>(n(i * K + j));
  std::vector<Count> above(K, Count{0});
  std::vector<Count> below(K, Count{0});
  std::vector<Count> aboveRight(K, Count{0});  // sum of above[l] over l > j
  std::vector<Count> belowRight(K, Count{0});  // sum of below[l] over l > j
  long double sum = 0;
  for (std::size_t i = 0; i < G; ++i) {
    const std::size_t row = i * K;
    for (std::size_t j = 0; j < K; ++j)
      below[j] = total[j] - above[j] - static_cast<Count>(n(row + j));
    Count a = 0, b = 0;
    for (std::size_t j = K; j-- > 0;) {
      aboveRight[j] = a;
      belowRight[j] = b;
      a += above[j];
      b += below[j];
    }
    Count aboveLeft = 0, belowLeft = 0;
    for (std::size_t j = 0; j < K; ++j) {
      const Count c = aboveLeft + belowRight[j];
      const Count d = aboveRight[j] + belowLeft;
      const double t = D * static_cast<double>(c - d) + dMinusC * static_cast<double>(d);
      sum += n(row + j) * (t * t);
      aboveLeft += above[j];
      belowLeft += below[j];
    }
    for (std::size_t j = 0; j < K; ++j) above[j] += static_cast<Count>(n(row + j));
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

Totals computeTotals(const Table& table, double zeroAdd, bool withVariance) {
  const Corrected n{table.counts, zeroAdd};
  Totals out;
  if (wholeAndSmall(n)) {
    const auto pairs = countPairs<std::uint64_t, UInt128>(n, table.groups, table.genotypes);
    out.exact = true;
    // The conversions of 128-bit integers round to nearest.
    out.concordantDouble = static_cast<double>(pairs.concordant);
    out.discordantDouble = static_cast<double>(pairs.discordant);
    out.concordant = static_cast<long double>(pairs.concordant);
    out.discordant = static_cast<long double>(pairs.discordant);
    out.difference = static_cast<long double>(static_cast<Int128>(pairs.concordant) -
                                              static_cast<Int128>(pairs.discordant));
    if (withVariance)
      out.varianceSum = varianceSum<std::int64_t>(n, table.groups, table.genotypes,
                                                  out.discordantDouble,
                                                  static_cast<double>(-out.difference));
    return out;
  }
  const auto pairs = countPairs<long double, long double>(n, table.groups, table.genotypes);
  out.concordant = pairs.concordant;
  out.discordant = pairs.discordant;
  out.difference = pairs.concordant - pairs.discordant;
  out.concordantDouble = static_cast<double>(pairs.concordant);
  out.discordantDouble = static_cast<double>(pairs.discordant);
  if (withVariance)
    out.varianceSum = varianceSum<double>(n, table.groups, table.genotypes,
                                          out.discordantDouble, static_cast<double>(-out.difference));
  return out;
}

void checkZeroAdd(double zeroAdd) {
  if (!(std::isfinite(zeroAdd) && zeroAdd >= 0))
    throw InvalidArgument("the number added to zero counts must be finite and not negative");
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
  checkZeroAdd(zeroAdd);
  Table out = table;
  for (double& x : out.counts)
    if (x == 0) x = zeroAdd;
  return out;
}

PairTotals pairTotals(const Table& table) {
  validateTable(table);
  const Totals t = computeTotals(table, 0, false);
  return {t.concordantDouble, t.discordantDouble, t.exact};
}

StudyEstimate estimateStudy(const Table& table, double zeroAdd, double level) {
  internal::checkLevel(level);
  validateTable(table);
  checkZeroAdd(zeroAdd);
  const Totals t = computeTotals(table, zeroAdd, true);

  StudyEstimate e;
  for (double x : table.counts) e.n += x == 0 ? zeroAdd : x;
  e.concordant = t.concordantDouble;
  e.discordant = t.discordantDouble;
  // Judged on the double values that are reported, although the long double
  // ones would still give finite estimates.
  if (!std::isfinite(e.concordant) || !std::isfinite(e.discordant))
    throw InvalidTable(InvalidTable::Reason::TotalsTooLarge, 0);
  if (e.concordant == 0 || e.discordant == 0) throw ZeroPairTotal(e.concordant, e.discordant);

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
