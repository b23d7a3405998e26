// Hardy-Weinberg equilibrium of one group: the exact test by the
// heterozygote recurrence, its mid-p value and the 1-df chi-squared test.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "analysis/analysis.h"
#include "analysis/internal.h"

namespace ploverix::analysis {
namespace {

using internal::kNaN;

// Probabilities within this relative distance of the observed sample's count
// as equally probable: the recurrence below rounds at every step, so two
// mathematically equal probabilities may differ in their last bits.
constexpr double kTieTolerance = 1e-7;

// Beyond the mode P(h) / P(mode) only falls; once below this, the rest of a
// walk adds nothing a double can hold next to the mode's 1, and stopping there
// keeps a walk over counts near 2^53 to a few times sqrt(n) steps.
constexpr double kNegligible = 1e-300;

// Whole counts up to 2^53 are exact in double and in int64.
bool isWhole(double x) { return x == std::floor(x) && x <= 9007199254740992.0; }

struct ExactP {
  double p = kNaN;
  double mid = kNaN;
};

// Given n individuals with `rare` copies of the rarer allele (rare <= n), the
// heterozygote count h has the same parity as `rare` and
//   P(h) proportional to 2^h / (homRare! h! homCommon!)
// with homRare = (rare - h) / 2 and homCommon = n - h - homRare. Neighbouring
// values differ by the ratio
//   P(h - 2) / P(h) = h (h - 1) / (4 (homRare + 1) (homCommon + 1)),
// so starting from 1 near the mode (the expected count, where P is largest)
// and walking outwards never overflows: every value stays in (0, 1].
ExactP exactTest(std::int64_t n, std::int64_t rare, std::int64_t observedHets) {
  std::int64_t mode = static_cast<std::int64_t>(
      static_cast<double>(rare) * static_cast<double>(2 * n - rare) / static_cast<double>(2 * n));
  if ((mode - rare) % 2 != 0) ++mode;
  mode = std::min(mode, rare);
  auto homRareAt = [&](std::int64_t h) { return (rare - h) / 2; };
  auto homCommonAt = [&](std::int64_t h) { return n - h - homRareAt(h); };
  // Visits (h, P(h) / P(mode)) for every feasible h: downwards from the mode,
  // then upwards, each side until done(h, p) says the rest cannot matter. Two
  // walks instead of a stored table keep the memory O(1).
  auto walk = [&](auto&& visit, auto&& done) {
    double p = 1;
    visit(mode, p);
    for (std::int64_t h = mode; h >= 2; h -= 2) {
      p *= static_cast<double>(h) * static_cast<double>(h - 1) /
           (4.0 * static_cast<double>(homRareAt(h) + 1) * static_cast<double>(homCommonAt(h) + 1));
      visit(h - 2, p);
      if (p < kNegligible || done(h - 2, p)) break;
    }
    p = 1;
    for (std::int64_t h = mode; h + 2 <= rare; h += 2) {
      p *= 4.0 * static_cast<double>(homRareAt(h)) * static_cast<double>(homCommonAt(h)) /
           (static_cast<double>(h + 2) * static_cast<double>(h + 1));
      visit(h + 2, p);
      if (p < kNegligible || done(h + 2, p)) break;
    }
  };
  // Beyond the mode the terms only fall. Once a term is below half a unit in
  // the last place of the sum it is added to (sum 2^-54 is below that), adding
  // it leaves the sum's bits as they are, and so does adding every later,
  // smaller term: stopping there gives the bits of the whole walk, after
  // about 10 standard deviations of h instead of the 37 that kNegligible
  // allows. The first walk must also reach the observed count.
  constexpr double kHalfUlp = 0x1p-54;
  double total = 0;
  double observed = 0;
  walk([&](std::int64_t h, double p) {
    total += p;
    if (h == observedHets) observed = p;
  }, [&](std::int64_t h, double p) {
    const bool passedObserved = h <= mode ? h <= observedHets : h >= observedHets;
    return passedObserved && p < total * kHalfUlp;
  });
  const double bound = observed * (1 + kTieTolerance);
  double tail = 0;
  walk([&](std::int64_t, double p) {
    if (p <= bound) tail += p;
  }, [&](std::int64_t, double p) { return p <= bound && p < tail * kHalfUlp; });
  ExactP r;
  r.p = std::min(1.0, tail / total);
  r.mid = std::min(1.0, (tail - observed / 2) / total);
  return r;
}

}  // namespace

HardyWeinberg testHardyWeinberg(double homozygote1, double heterozygote, double homozygote2,
                                bool midP) {
  for (double x : {homozygote1, heterozygote, homozygote2})
    if (!(std::isfinite(x) && x >= 0))
      throw InvalidArgument("genotype counts must be finite and not negative");
  HardyWeinberg h;
  h.midP = midP;
  h.n = homozygote1 + heterozygote + homozygote2;
  if (h.n == 0) {
    h.maf = h.chi2 = h.pChi2 = h.pExact = h.pMid = kNaN;
    h.testable = false;
    return h;
  }
  const double allele1 = 2 * homozygote1 + heterozygote;
  const double allele2 = 2 * homozygote2 + heterozygote;
  h.maf = std::min(allele1, allele2) / (2 * h.n);

  if (allele1 == 0 || allele2 == 0) {
    // A single allele: every sample is the same, so there is nothing to test.
    h.chi2 = h.pChi2 = h.pExact = h.pMid = kNaN;
    h.testable = false;
    return h;
  }
  // Pearson's sum over the three genotypes reduces to
  //   n (4 n11 n22 - n12^2)^2 / (a1^2 a2^2)
  // for allele counts a1, a2: one subtraction, no expected counts. Taken on
  // the proportions (every count divided by n), so that counts near the top
  // of the double range do not overflow in the products.
  const double f1 = homozygote1 / h.n, f12 = heterozygote / h.n, f2 = homozygote2 / h.n;
  const double d = 4 * f1 * f2 - f12 * f12;
  const double r = d / ((2 * f1 + f12) * (2 * f2 + f12));
  h.chi2 = h.n * r * r;
  h.pChi2 = internal::chiSquaredUpper(h.chi2, 1);

  if (isWhole(homozygote1) && isWhole(heterozygote) && isWhole(homozygote2)) {
    const auto n = static_cast<std::int64_t>(h.n);
    const auto rare = static_cast<std::int64_t>(std::min(allele1, allele2));
    const ExactP e = exactTest(n, rare, static_cast<std::int64_t>(heterozygote));
    h.pExact = e.p;
    h.pMid = e.mid;
    h.deviates = (midP ? h.pMid : h.pExact) < 0.05;
  } else {
    h.pExact = h.pMid = kNaN;
    h.deviates = h.pChi2 < 0.05;
  }
  return h;
}

HardyWeinberg testHardyWeinberg(const Table& table, bool midP) {
  validateTable(table);
  if (table.genotypes != 3)
    throw WrongTableShape("the Hardy-Weinberg test", table.groups, table.genotypes, 0, 3);
  return testHardyWeinberg(table.count(0, 0), table.count(0, 1), table.count(0, 2), midP);
}

}  // namespace ploverix::analysis
