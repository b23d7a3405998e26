// One study: pair totals by prefix sums, gamma, ORG and their standard errors.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>


#include "analysis/analysis.h"
#include "analysis/internal.h"

namespace ploverix::analysis {
namespace {

using Int128 = __int128;
using UInt128 = unsigned __int128;

// Counts that are whole numbers, or binary fractions (halves from a zero
// addition of 0.5, quarters, ... down to 2^-kMaxFractionBits), are summed
// exactly: scaled by 2^m to whole numbers with a total of at most 2^53, every
// partial sum of counts fits an int64 exactly, every product of two (at most
// 2^106) and every sum of such products (C, D <= N^2 / 2 <= 2^105) fits 128
// bits. Scaling by a power of two is exact both ways.
constexpr double kExactTotalLimit = 9007199254740992.0;  // 2^53
constexpr int kMaxFractionBits = 20;
constexpr double kSmallTotalLimit = 4294967296.0;  // 2^32

// The counts as the statistics see them: a zero count reads as zeroAdd, and
// every count is multiplied by `scale`, a power of two. The table itself is
// never copied (a 200 x 200 table is 320 kB).
struct Corrected {
  const std::vector<double>& counts;
  double zeroAdd;
  double scale = 1;
  double operator()(std::size_t cell) const {
    const double x = counts[cell];
    return (x == 0 ? zeroAdd : x) * scale;
  }
};

// The number of binary digits after the point that x > 0 needs: m with x 2^m
// whole; a subnormal x counts as needing too many.
int fractionBits(double x) {
  // memcpy rather than std::bit_cast: the web build's C++ library lacks it.
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const int exponent = static_cast<int>((bits >> 52) & 0x7ff);
  if (exponent == 0) return std::numeric_limits<int>::max();
  const std::uint64_t mantissa = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  // x = mantissa * 2^(exponent - 1075)
  return 1075 - exponent - std::countr_zero(mantissa);
}

// The exponent m of the scale 2^m that makes every corrected count whole with a
// total of at most 2^53; nothing when there is none with m <= kMaxFractionBits.
std::optional<int> exactScale(const std::vector<double>& counts, double zeroAdd) {
  const Corrected unscaled{counts, zeroAdd};
  int m = 0;
  for (std::size_t c = 0; c < counts.size(); ++c) {
    const double x = unscaled(c);
    if (x == 0) continue;
    m = std::max(m, fractionBits(x));
    if (m > kMaxFractionBits) return std::nullopt;
  }
  const Corrected scaled{counts, zeroAdd, std::ldexp(1.0, m)};
  double total = 0;  // whole numbers: exact while it stays at most 2^53
  for (std::size_t c = 0; c < counts.size(); ++c) {
    total += scaled(c);
    if (total > kExactTotalLimit) return std::nullopt;
  }
  return m;
}

// Working sums of one row's length: on the stack for the tables studies have
// (a million markers' 2 x 3 tables would otherwise cost seven allocations
// each), on the heap for wider ones.
template <class T>
class RowSums {
 public:
  explicit RowSums(std::size_t n) : data_(local_) {
    if (n > kLocal) {
      heap_.assign(n, T{0});
      data_ = heap_.data();
    }
  }
  RowSums(const RowSums&) = delete;
  RowSums& operator=(const RowSums&) = delete;
  T& operator[](std::size_t i) { return data_[i]; }

 private:
  static constexpr std::size_t kLocal = 8;
  T local_[kLocal]{};
  std::vector<T> heap_;
  T* data_;
};

// C = sum over cells of n * laterHigher and D = sum of n * laterLower, where
// laterHigher (laterLower) is the sum of the counts in later groups with a
// higher (lower) genotype. One bottom-up sweep over the rows keeps `below`, the
// column sums of the rows after the current one; a row's laterLower and
// laterHigher are running sums of `below` from the left and from the right.
// Every quantity is a sum of non-negative terms: no subtraction can cancel.
// Count = uint64 and Wide = 128 bits are exact under exactScale.
template <class Count, class Wide>
struct Pairs {
  Wide concordant = 0;
  Wide discordant = 0;
};

// Fixed sizes (non-zero G and K) let the compiler unroll the loops of the
// common tables; the arithmetic and its order are the same.
template <class Count, class Wide, std::size_t FixedG = 0, std::size_t FixedK = 0>
Pairs<Count, Wide> countPairs(const Corrected& n, int groups, int genotypes) {
  const std::size_t K = FixedK ? FixedK : static_cast<std::size_t>(genotypes);
  const std::size_t G = FixedG ? FixedG : static_cast<std::size_t>(groups);
  Pairs<Count, Wide> out;
  RowSums<Count> below(K);
  RowSums<Count> cells(K);
  for (std::size_t i = G; i-- > 0;) {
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
template <class Count, std::size_t FixedG = 0, std::size_t FixedK = 0>
long double varianceSum(const Corrected& n, int groups, int genotypes, double D,
                        double dMinusC) {
  const std::size_t K = FixedK ? FixedK : static_cast<std::size_t>(genotypes);
  const std::size_t G = FixedG ? FixedG : static_cast<std::size_t>(groups);
  RowSums<Count> total(K);
  for (std::size_t i = 0; i < G; ++i)
    for (std::size_t j = 0; j < K; ++j) total[j] += static_cast<Count>(n(i * K + j));
  RowSums<Count> above(K);
  RowSums<Count> below(K);
  RowSums<Count> aboveRight(K);  // sum of above[l] over l > j
  RowSums<Count> belowRight(K);  // sum of below[l] over l > j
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

// Whether every corrected count is a whole number and their total is under
// 2^32, as in the genotype table of any real study.
bool smallWholeCounts(const std::vector<double>& counts, double zeroAdd) {
  double total = 0;
  for (const double count : counts) {
    const double x = count == 0 ? zeroAdd : count;
    if (!(x >= 0 && x < kSmallTotalLimit) || x != static_cast<double>(static_cast<std::uint32_t>(x))) return false;
    total += x;
  }
  return total < kSmallTotalLimit;
}

// The totals of counts made whole by the scale 2^m (`n` carries it): C and D
// by 2^2m, c and d by 2^m, each term n (D c - C d)^2 of the variance sum by
// 2^7m. Wide holds C and D exactly and Signed their difference: 128 bits in
// general, 64 for a 2 x 3 table of small whole counts (fixed sizes G and K),
// whose C and D are below 2^62; the same integers either way, so the same values.
template <class Wide, class Signed, std::size_t G = 0, std::size_t K = 0>
Totals exactTotals(const Corrected& n, int groups, int genotypes, int m, bool withVariance) {
  // Whole counts (m = 0, nearly every table) need no scaling back, which
  // spares the long double ldexp calls (slow in glibc).
  const auto unscale = [&](auto x, int factor) { return m == 0 ? x : std::ldexp(x, -factor * m); };
  const auto pairs = countPairs<std::uint64_t, Wide, G, K>(n, groups, genotypes);
  Totals out;
  out.exact = true;
  // The conversions of wide integers round to nearest; the scaling is exact.
  out.concordantDouble = unscale(static_cast<double>(pairs.concordant), 2);
  out.discordantDouble = unscale(static_cast<double>(pairs.discordant), 2);
  out.concordant = unscale(static_cast<long double>(pairs.concordant), 2);
  out.discordant = unscale(static_cast<long double>(pairs.discordant), 2);
  const auto difference = static_cast<Signed>(pairs.concordant) - static_cast<Signed>(pairs.discordant);
  out.difference = unscale(static_cast<long double>(difference), 2);
  if (withVariance)
    out.varianceSum = unscale(varianceSum<std::int64_t, G, K>(n, groups, genotypes, static_cast<double>(pairs.discordant),
                                                              static_cast<double>(-difference)),
                              7);
  return out;
}

Totals computeTotals(const Table& table, double zeroAdd, bool withVariance) {
  if (table.groups == 2 && table.genotypes == 3 && smallWholeCounts(table.counts, zeroAdd))
    return exactTotals<std::uint64_t, std::int64_t, 2, 3>(Corrected{table.counts, zeroAdd}, 2, 3, 0, withVariance);
  if (const std::optional<int> m = exactScale(table.counts, zeroAdd)) {
    return exactTotals<UInt128, Int128>(Corrected{table.counts, zeroAdd, std::ldexp(1.0, *m)}, table.groups,
                                        table.genotypes, *m, withVariance);
  }
  Totals out;
  const Corrected n{table.counts, zeroAdd};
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

Table applyZeroRule(const Table& table, const ZeroRule& rule) {
  validateTable(table);
  checkZeroAdd(rule.value);
  Table out = table;
  if (rule.value == 0) return out;
  const bool anyZero = std::find(out.counts.begin(), out.counts.end(), 0.0) != out.counts.end();
  for (double& x : out.counts) {
    switch (rule.kind) {
      case ZeroRule::Kind::AddIfZero:
        if (anyZero) x += rule.value;
        break;
      case ZeroRule::Kind::AddAll:
        x += rule.value;
        break;
      case ZeroRule::Kind::Replace:
        if (x == 0) x = rule.value;
        break;
    }
  }
  return out;
}

PairTotals pairTotals(const Table& table) {
  validateTable(table);
  const Totals t = computeTotals(table, 0, false);
  return {t.concordantDouble, t.discordantDouble, t.exact};
}

namespace {

// The checks and pair totals behind a study's estimates. Throws InvalidTable
// (also TotalsTooLarge), InvalidArgument (zeroAdd) and ZeroPairTotal.
Totals checkedTotals(const Table& table, double zeroAdd) {
  validateTable(table);
  checkZeroAdd(zeroAdd);
  const Totals t = computeTotals(table, zeroAdd, true);
  // Judged on the double values that are reported, although the long double
  // ones would still give finite estimates.
  if (!std::isfinite(t.concordantDouble) || !std::isfinite(t.discordantDouble))
    throw InvalidTable(InvalidTable::Reason::TotalsTooLarge, 0);
  if (t.concordantDouble == 0 || t.discordantDouble == 0)
    throw ZeroPairTotal(t.concordantDouble, t.discordantDouble);
  return t;
}

// With gamma = (C - D) / (C + D), 1 - gamma^2 = 4 C D / (C + D)^2, so the
// ASE of gamma, 4 sqrt(sum n (2D c - 2C d)^2) / (2C + 2D)^2, is
// 2 sqrt(S) / (C + D)^2 with S = sum n (D c - C d)^2, and the delta-method SE
// of ln ORG, 2 seGamma / (1 - gamma^2), is sqrt(S) / (C D): no cancellation.
//
// ln C - ln D would cancel for a study near the null (C close to D): each
// logarithm's last-place error, about 1e-18 of ln C in long double but 1e-16
// where long double is wider without a wider logarithm (WebAssembly's), is
// then most of ln ORG. There the exact difference C - D keeps the quotient
// to one rounding and log1p adds one more; elsewhere ln ORG is at least
// ln 2 in size and ln(C / D) is as good.
LogOrg logOrgOf(const Totals& t) {
  const long double C = t.concordant;
  const long double D = t.discordant;
  const long double ratio = C / D;
  const long double lnOrg = ratio >= 0.5L && ratio <= 2.0L ? std::log1p(t.difference / D) : std::log(ratio);
  return {static_cast<double>(lnOrg), static_cast<double>(std::sqrt(t.varianceSum) / (C * D))};
}

}  // namespace

LogOrg estimateLogOrg(const Table& table, double zeroAdd) {
  return logOrgOf(checkedTotals(table, zeroAdd));
}

StudyEstimate estimateStudy(const Table& table, double zeroAdd, double level) {
  internal::checkLevel(level);
  const Totals t = checkedTotals(table, zeroAdd);

  StudyEstimate e;
  for (double x : table.counts) e.n += x == 0 ? zeroAdd : x;
  e.concordant = t.concordantDouble;
  e.discordant = t.discordantDouble;
  const long double C = t.concordant;
  const long double D = t.discordant;
  const long double sum = C + D;
  const long double root = std::sqrt(t.varianceSum);
  e.gamma = static_cast<double>(t.difference / sum);
  e.seGamma = static_cast<double>(2 * root / (sum * sum));
  e.org = static_cast<double>(C / D);
  const LogOrg log = logOrgOf(t);
  e.lnOrg = log.lnOrg;
  e.seLnOrg = log.seLnOrg;

  const double crit = internal::normalCritical(level);
  e.lower = std::exp(e.lnOrg - crit * e.seLnOrg);
  e.upper = std::exp(e.lnOrg + crit * e.seLnOrg);
  e.z = e.lnOrg / e.seLnOrg;
  e.p = internal::twoSidedP(e.z, internal::kInfinity);
  return e;
}

}  // namespace ploverix::analysis
