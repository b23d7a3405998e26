// Pieces shared by the table walkers of the stats library; not part of its
// public interface.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "stats/stats.h"

namespace ploverix::stats::internal {

// A table is on a grid when its counts are integers in units of a power of
// two, at most this many units: every integer up to 2^24 is a float.
inline constexpr std::int64_t kMaxExactUnits = std::int64_t{1} << 24;

// Whether this processor has AVX2 (8-lane vectors), asked once; false off
// x86-64.
bool wideVectors();

// x * 2^n as std::ldexp gives it, by one multiplication while 2^n is a normal
// double: the product is then the exact x * 2^n rounded once to nearest,
// which is what ldexp returns for every x (zero, subnormal or overflowing
// results, infinities and NaN alike). Beyond that range, std::ldexp itself.
// The walkers scale every count this way, and a call into the math library
// cost more than the rest of a small table's walk.
inline double timesPowerOfTwo(double x, int n) {
  if (n < -1022 || n > 1023) return std::ldexp(x, n);
  return x * std::bit_cast<double>(static_cast<std::uint64_t>(n + 1023) << 52);
}

// Throws TableSizeError when the G x K block does not fit the arrays; a G or K
// below 1 is an empty block and passes.
void requireBlockFits(const GenotypeTable& table);

// What the counts of a block allow the walkers to assume.
struct TableProfile {
  bool finite = true;  // no count is an infinity or NaN
  // Every product of two counts is itself a float: at most 12 significant
  // bits, lowest bit at 2^-74 or above, magnitude below 2^64. Finite tables only.
  bool productsAreFloats = false;
  // Every count is an integer multiple of 2^gridExponent (finite tables only;
  // 0 when all counts are zero).
  int gridExponent = 0;
  // sum |count| / 2^gridExponent, exact while it is at most 2^24; any value
  // above 2^24 only says "too many units" (onGrid is then false).
  double gridUnits = 0.0;
  // Finite, gridUnits <= 2^24 and sum |count| <= the largest float: every sum
  // of a subset of the counts, in any order, is a float, so no float addition
  // of counts can round.
  bool onGrid = false;
  // The largest |count| of the block (finite tables only).
  double largestMagnitude = 0.0;
  // The largest positive count and the largest magnitude of a negative count
  // in groups i..G (index i - 1, 0 past the last group); finite tables only.
  // Only indices 0..G are set.
  double largestPositiveFrom[kMaxGroups + 1];
  double largestNegativeFrom[kMaxGroups + 1];
};

// Surveys the G x K block (G and K within the arrays).
void profileTable(const GenotypeTable& table, TableProfile& profile);

// The count of group i, genotype j in units of 2^gridExponent (exact: the
// count is a multiple of that power and at most 2^24 units). Needs onGrid.
inline std::int64_t gridValue(float count, int gridExponent) {
  return static_cast<std::int64_t>(timesPowerOfTwo(static_cast<double>(count), -gridExponent));
}

}  // namespace ploverix::stats::internal
